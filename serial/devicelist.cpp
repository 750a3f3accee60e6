/*
 * Builds the ordered list of serial devices and describes what a COMn name opens.
 * listSerialDevices takes the ports found elsewhere, drops UART slots whose type is 0, attaches
 * each port's by-id name and access check, then orders the ports by path. describeComPort resolves
 * COMn through comport.cpp and passes the resulting path to lookUpDevice. devicelist_linux.cpp
 * uses these helpers too.
 */
#include "serial/devicelist.h"

#include "platform/text.h"
#include "serial/comport.h"
#include "serial/devicelistshared.h"
#include "serial/filepath.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <filesystem>
#include <map>
#include <system_error>

namespace serial {

// Splits a path into its text and its trailing number, so ttyUSB2 sorts before ttyUSB10 because
// ("/dev/ttyUSB", 2) < ("/dev/ttyUSB", 10). A path with no trailing digits gets -1, which puts it
// before numbered paths with the same text.
std::pair<std::string, long long> pathOrder(const std::string& path) {
    std::size_t start = path.size();
    while (start > 0 && platform::isDigit(path[start - 1]))
        --start;
    if (start == path.size())
        return {path, -1};
    long long number = 0;
    // A run of digits too long for long long fails to convert and counts as 0.
    if (std::from_chars(path.data() + start, path.data() + path.size(), number).ec != std::errc())
        number = 0;
    return {path.substr(0, start), number};
}

std::optional<int> uartType(const std::string& name, const DeviceTree& tree) {
    const std::optional<std::string> type =
        filepath::read(filepath::join(tree.sysTtyDir, name + "/type"));
    if (!type)
        return std::nullopt;
    const std::optional<long long> value =
        platform::wholeNumber(platform::trimmed(*type), INT_MIN, INT_MAX);
    // A type file that does not hold a whole number yields nothing, the same as a missing file.
    return value ? std::optional<int>(static_cast<int>(*value)) : std::nullopt;
}

bool isUartSlot(const std::string& name) {
    // Matches only "ttyS" followed by one or more digits: ttyS0 and ttyS12 match, while ttyS and
    // ttyS1a do not.
    return name.size() > 4 && name.starts_with("ttyS") &&
           std::all_of(name.begin() + 4, name.end(), platform::isDigit);
}

std::vector<std::string> entryNames(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(filepath::toNative(dir), error), end;
         !error && it != end; it.increment(error)) {
        std::string name = filepath::fromNative(it->path().filename());
        if (!name.starts_with('.'))
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::map<std::string, std::string> byIdNames(const DeviceTree& tree) {
    std::map<std::string, std::string> names;
    for (const std::string& name : entryNames(tree.byIdDir)) {
        const std::string entry = filepath::join(tree.byIdDir, name);
        const std::string device = filepath::canonical(entry);
        if (!device.empty())
            names.emplace(device, filepath::absolute(entry)); // the first name is kept
    }
    return names;
}

std::string byIdOf(const std::map<std::string, std::string>& names, const std::string& device) {
    // The device path is resolved as well, so a path reached through another link still matches.
    const auto found = names.find(filepath::canonical(device));
    return found == names.end() ? std::string() : found->second;
}

std::vector<SerialDevice> listSerialDevices(const std::vector<PortInfo>& ports,
                                            const DeviceTree& tree) {
    const std::map<std::string, std::string> byId = byIdNames(tree);
    std::vector<SerialDevice> devices;
    for (const PortInfo& port : ports) {
        const std::string name = filepath::fileName(port.path);
        // The optional is compared with 0, so only a slot whose type reads 0 is skipped; a slot
        // whose type cannot be read stays in the list.
        if (isUartSlot(name) && uartType(name, tree) == 0)
            continue;
        SerialDevice device;
        device.port = port;
        device.byId = byIdOf(byId, port.path);
        device.access = tree.access(port.path);
        devices.push_back(std::move(device));
    }
    std::sort(devices.begin(), devices.end(), [](const SerialDevice& a, const SerialDevice& b) {
        return pathOrder(a.port.path) < pathOrder(b.port.path);
    });
    return devices;
}

ComPortTarget describeComPort(const std::string& programDir, int port,
                              const std::vector<SerialDevice>& devices, const DeviceTree& tree) {
    ComPortTarget target;
    target.port = port;
    std::string device = comPortDevice(programDir, port);
    const std::string entry = comPortEntry(programDir, port);
    // When comPortDevice returned the COMn entry itself, the entry and its link target are
    // recorded. Otherwise a /dev path is rebased under tree.devDir, so a DeviceTree with another
    // device directory is honored.
    if (device == entry) {
        target.entry = entry;
        if (filepath::isLink(entry))
            target.linkTarget = filepath::linkTarget(entry);
    } else if (device.starts_with("/dev/")) {
        device = filepath::join(tree.devDir, device.substr(5));
    }
    target.opens = lookUpDevice(device, devices, tree);
    return target;
}

} // namespace serial
