#include "serial/commsetfile.h"

#include "platform/files.h"
#include "serial/settingsfolder.h"

#include <cstdio>

namespace commset {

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
    path = platform::joinPath(folder, kName);
    if (!serial::makeFolder(folder))
        return false;
    // Written beside the file under a name of its own, then put in its place in one step.
    const std::string partial = path + ".new";
    std::FILE* file = platform::openFile(partial, "wb");
    if (!file)
        return false;
    const std::string line = format(port, rate);
    const bool written =
        std::fwrite(line.data(), 1, line.size(), file) == line.size() && std::fflush(file) == 0;
    if (std::fclose(file) != 0 || !written) {
        std::error_code ignored;
        std::filesystem::remove(platform::nativePath(partial), ignored);
        return false;
    }
    std::error_code error;
    std::filesystem::rename(platform::nativePath(partial), platform::nativePath(path), error);
    if (error) {
        std::filesystem::remove(platform::nativePath(partial), error);
        return false;
    }
    return true;
}

} // namespace commset
