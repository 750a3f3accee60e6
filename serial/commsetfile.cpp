/*
 * Finds comm.set through the settings folder rules, then loads or saves it. Reading and writing
 * may use different folders: readPath asks settingsReadFolder about this file, while savePath and
 * save always use the write folder.
 */
#include "serial/commsetfile.h"

#include "platform/files.h"
#include "serial/settingsfolder.h"

namespace serial::commset {

namespace {

constexpr const char* kName = "comm.set";
constexpr std::size_t kReadLimit = 4096;

} // namespace

std::string readPath(const std::string& programDir) {
    return platform::joinPath(serial::settingsReadFolder(programDir, kName), kName);
}

std::string savePath(const std::string& programDir) {
    return platform::joinPath(serial::settingsFolder(programDir).writeFolder(), kName);
}

std::optional<Stored> load(const std::string& programDir) {
    const std::optional<std::string> content = platform::readFile(readPath(programDir), kReadLimit);
    if (!content)
        return std::nullopt;
    return parse(*content);
}

bool save(const std::string& programDir, std::int16_t port, std::int16_t rate, std::string& path) {
    const std::string folder = serial::settingsFolder(programDir).writeFolder();
    // path is set before any step that can fail, so a false return still names the file that was
    // tried.
    path = platform::joinPath(folder, kName);
    if (!serial::makeFolder(folder))
        return false;
    return platform::replaceFile(path, format(port, rate));
}

} // namespace serial::commset
