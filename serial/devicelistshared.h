#pragma once

// What the Linux and the Windows halves of the device list share (devicelist_linux.cpp,
// devicelist_win32.cpp): not for use outside them.

#include "serial/devicelist.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace serial {

// "ttyS10" as ("ttyS", 10), so that a listing runs ttyS2, ttyS10 rather than ttyS10, ttyS2. A
// number too long to read sorts as 0.
std::pair<std::string, long long> pathOrder(const std::string& path);

// The UART type the kernel reports for a tty, when it reports one (sysfs "type", 0 for an
// empty slot).
std::optional<int> uartType(const std::string& name, const DeviceTree& tree);

bool isUartSlot(const std::string& name);

// The names in a directory in name order, without "." and "..", hidden names left out.
std::vector<std::string> entryNames(const std::string& dir);

// The by-id names of the devices present, keyed by the device they lead to.
std::map<std::string, std::string> byIdNames(const DeviceTree& tree);

std::string byIdOf(const std::map<std::string, std::string>& names, const std::string& device);

} // namespace serial
