/*
 * Maps a port number to its COMn entry on disk and to the device that opening that port uses.
 */
#include "serial/comport.h"

#include "platform/text.h"
#include "serial/filepath.h"
#include "serial/settingsfolder.h"

namespace serial {

std::string comPortEntryIn(const std::string& folder, int port) {
    return filepath::join(folder, platform::format("COM%1", {port}));
}

std::string comPortEntry(const std::string& programDir, int port) {
    const std::string name = platform::format("COM%1", {port});
    // The folder is chosen by the read rule for this name, the same rule comm.set's readPath
    // follows.
    return filepath::join(settingsReadFolder(programDir, name), name);
}

#ifdef _WIN32

std::string comPortDevice(const std::string& /*programDir*/, int port) {
    return platform::format("\\\\.\\COM%1", {port});
}

#else

std::string comPortDevice(const std::string& programDir, int port) {
    const std::string entry = comPortEntry(programDir, port);
    if (filepath::occupied(entry))
        return entry;
    // With no entry, COMn falls back to the ttyS slot one lower: COM1 opens /dev/ttyS0 and COM3
    // opens /dev/ttyS2.
    return platform::format("/dev/ttyS%1", {port - 1});
}

#endif

} // namespace serial
