#include "serial/settingsfolder.h"

#include "serial/filepath.h"

#include "platform/files.h"

#include <filesystem>
#include <system_error>

namespace serial {

namespace {

constexpr const char* kFolderName = "qf7320";

} // namespace

std::string SettingsFolder::readFolder(const std::string& name) const {
    if (programWritable || user.empty())
        return program;
    return filepath::occupied(filepath::join(user, name)) ? user : program;
}

std::string SettingsFolder::writeFolder() const {
    return programWritable || user.empty() ? program : user;
}

std::vector<std::string> SettingsFolder::searched() const {
    if (programWritable || user.empty())
        return {program};
    return {user, program};
}

SettingsFolder settingsFolder(const std::string& programDir) {
    SettingsFolder folder;
    folder.program = programDir;
    folder.programWritable = platform::canCreateFileIn(programDir);
    if (!folder.programWritable)
        folder.user = userSettingsDir();
    return folder;
}

std::string settingsReadFolder(const std::string& programDir, const std::string& name) {
    const std::string user = userSettingsDir();
    if (user.empty() || !filepath::occupied(filepath::join(user, name)))
        return programDir;
    return settingsFolder(programDir).readFolder(name);
}

#ifdef _WIN32

std::string userSettingsDir() {
    // The user's roaming application data, C:\Users\NAME\AppData\Roaming, as the system sets
    // it for the session (for a redirected profile too), read in UTF-16: a user's name may be
    // one the console's code page cannot write.
    const std::string appData = platform::environmentVariable("APPDATA").value_or(std::string());
    if (appData.empty())
        return {};
    return platform::joinPath(appData, kFolderName);
}

#else

std::string userSettingsDir() {
    // XDG_CONFIG_HOME counts only as an absolute path; a relative one is ignored, as the other
    // programs of the desktop ignore it.
    const std::string config =
        platform::environmentVariable("XDG_CONFIG_HOME").value_or(std::string());
    if (config.starts_with('/'))
        return filepath::join(config, kFolderName);
    const std::string home = platform::environmentVariable("HOME").value_or(std::string());
    if (home.starts_with('/'))
        return filepath::join(filepath::join(home, ".config"), kFolderName);
    return {};
}

#endif

bool makeFolder(const std::string& dir) {
    std::error_code error;
    const std::filesystem::path path = platform::nativePath(dir);
    std::filesystem::create_directories(path, error);
    return std::filesystem::is_directory(path, error);
}

} // namespace serial
