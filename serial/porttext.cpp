/*
 * Turns the results of the device lookup into words for people and into JSON for programs.
 * deviceFacts and accessText are the building blocks; comPortSummary combines them with the path a
 * port opens, and comPortLine, comPortJson and the window's tooltips all reuse that summary, so
 * every output names a port's state in the same phrase. In JSON an empty text and an unknown id
 * both become null.
 */
#include "serial/porttext.h"

#include "platform/text.h"
#include "serial/filepath.h"

#include <vector>

namespace serial {

namespace {

// Put between a port's path and what is said about it in every summary.
const std::string kDash = " — ";

// Four lowercase hex digits: "0403".
std::string hexId(std::uint16_t id) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string digits(4, '0');
    // Fills from the last digit, four bits at a time, so the result always has four digits: 0x403
    // gives 3, then 0, then 4, then 0, read as "0403".
    for (int k = 3; k >= 0; --k, id = static_cast<std::uint16_t>(id >> 4))
        digits[static_cast<std::size_t>(k)] = kDigits[id & 0xF];
    return digits;
}

platform::json::Value textOrNull(const std::string& text) {
    // An empty text counts as unknown, so JSON shows null rather than an empty string.
    return text.empty() ? platform::json::Value(nullptr) : platform::json::Value(text);
}

platform::json::Value idOrNull(const std::optional<std::uint16_t>& id) {
    return id ? platform::json::Value(hexId(*id)) : platform::json::Value(nullptr);
}

std::string stateName(DeviceState state) {
    switch (state) {
    case DeviceState::Present:
        return "present";
    case DeviceState::Missing:
        return "missing";
    case DeviceState::NoUart:
        return "no-uart";
    case DeviceState::Absent:
        return "absent";
    case DeviceState::NotSerial:
        return "not-serial";
    }
    // Reached only by a value outside the listed states, which gets an empty name.
    return {};
}

std::string accessName(DeviceAccess::State state) {
    switch (state) {
    case DeviceAccess::State::Ok:
        return "ok";
    case DeviceAccess::State::NoPermission:
        return "no-permission";
    case DeviceAccess::State::NotFound:
        return "not-found";
    }
    return {};
}

} // namespace

std::string deviceFacts(const SerialDevice& device) {
    const PortInfo& port = device.port;
    std::vector<std::string> ids;
    // Ids appear only when both vendor and product are known; with description "FT232R USB UART",
    // ids 0x0403 and 0x6001 and serial "A50285BI" the result is "FT232R USB UART (0403:6001,
    // A50285BI)", and with none of these just "serial port".
    if (port.vendorId && port.productId)
        ids.push_back(hexId(*port.vendorId) + ':' + hexId(*port.productId));
    if (!port.serialNumber.empty())
        ids.push_back(port.serialNumber);
    std::string facts = port.description.empty() ? std::string("serial port") : port.description;
    if (!ids.empty())
        facts += " (" + platform::join(ids, ", ") + ')';
    return facts;
}

std::string accessText(const DeviceAccess& access) {
    switch (access.state) {
    case DeviceAccess::State::Ok:
        return "ok";
    case DeviceAccess::State::NoPermission:
        return access.group.empty() ? std::string("no permission")
                                    : platform::format("no permission (group %1)", {access.group});
    case DeviceAccess::State::NotFound:
        return "gone";
    }
    return {};
}

std::string comPortSummary(const ComPortTarget& target) {
    const DeviceLookup& opens = target.opens;
    switch (opens.state) {
    case DeviceState::Present:
        // Whether it opens matters more than what it is: a device this user may not open is
        // the usual reason a port stays silent.
        if (opens.device.access.state != DeviceAccess::State::Ok)
            return opens.path + kDash + accessText(opens.device.access);
        return opens.path + kDash + deviceFacts(opens.device);
    case DeviceState::Missing:
        return opens.path + kDash + "not plugged in";
    case DeviceState::NoUart:
        return opens.path + kDash + "no device";
    case DeviceState::Absent:
        return opens.path + kDash + "no such device";
    case DeviceState::NotSerial:
        return opens.path + kDash + "not a serial device";
    }
    return {};
}

std::vector<std::string> windowPortSummaries(const std::string& programDir) {
    // The machine's ports are listed once and that same list is handed to describeComPort for each
    // port from 1 to kWindowComPorts, so the summaries come out in port order.
    const std::vector<SerialDevice> devices = listSerialDevices(systemPortInfo());
    std::vector<std::string> summaries;
    for (int port = 1; port <= kWindowComPorts; ++port)
        summaries.push_back(comPortSummary(describeComPort(programDir, port, devices)));
    return summaries;
}

std::string deviceLine(const SerialDevice& device) {
    std::string line = device.port.path + "  " + deviceFacts(device);
    // Manufacturer and by-id appear only when known; access always ends the line.
    if (!device.port.manufacturer.empty())
        line += "  manufacturer: " + device.port.manufacturer;
    if (!device.byId.empty())
        line += "  by-id: " + device.byId;
    return line + "  access: " + accessText(device.access);
}

std::string comPortLine(const ComPortTarget& target) {
    std::string line = platform::format("COM%1  ", {target.port}) + comPortSummary(target);
    // A link's target is shown in preference to the bare entry name; the entry is written with the
    // platform's separators.
    if (!target.linkTarget.empty())
        line += "  [link to " + target.linkTarget + ']';
    else if (!target.entry.empty())
        line += "  [entry " + filepath::nativeSeparators(target.entry) + ']';
    return line;
}

platform::json::Value deviceJson(const SerialDevice& device) {
    const PortInfo& port = device.port;
    return {
        {"path", port.path},
        {"by_id", textOrNull(device.byId)},
        {"description", textOrNull(port.description)},
        {"manufacturer", textOrNull(port.manufacturer)},
        {"vendor_id", idOrNull(port.vendorId)},
        {"product_id", idOrNull(port.productId)},
        {"serial_number", textOrNull(port.serialNumber)},
        {"access", accessName(device.access.state)},
        {"group", textOrNull(device.access.group)},
    };
}

platform::json::Value comPortJson(const ComPortTarget& target) {
    const DeviceLookup& opens = target.opens;
    return {
        {"port", platform::format("COM%1", {target.port})},
        {"opens", opens.path},
        {"state", stateName(opens.state)},
        {"entry", textOrNull(target.entry)},
        {"link_target", textOrNull(target.linkTarget)},
        {"device", opens.state == DeviceState::Present ? deviceJson(opens.device)
                                                       : platform::json::Value(nullptr)},
        {"summary", comPortSummary(target)},
    };
}

} // namespace serial
