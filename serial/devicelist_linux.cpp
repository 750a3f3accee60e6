// The machine's serial devices on Linux: the kernel's ttys in sysfs, their USB facts, and what a
// path opens.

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

namespace {

const std::string kPseudoTerminal = "pseudo-terminal";

// A tty the kernel knows with a device behind it: serial hardware, as opposed to a virtual
// console or /dev/tty, which have no "device" entry.
bool kernelSerialTty(const std::string& name, const DeviceTree& tree) {
    return filepath::exists(filepath::join(tree.sysTtyDir, name + "/device"));
}

bool isPseudoTerminal(const std::string& canonical, const DeviceTree& tree) {
    const std::string pts = filepath::canonical(filepath::join(tree.devDir, "pts"));
    return !pts.empty() && canonical.starts_with(pts + '/');
}

SerialDevice deviceAt(const std::string& canonical, std::string description,
                      const DeviceTree& tree) {
    SerialDevice device;
    device.port.path = canonical;
    device.port.description = std::move(description);
    device.byId = byIdOf(byIdNames(tree), canonical);
    device.access = tree.access(canonical);
    return device;
}

// A text the kernel keeps for a device, with its blanks and line ends folded into single blanks;
// empty when there is none.
std::string attribute(const std::string& dir, const char* name) {
    const std::optional<std::string> content = filepath::read(filepath::join(dir, name));
    if (!content)
        return {};
    const std::string valid = platform::validUtf8(*content);
    std::string folded;
    for (const char c : platform::trimmed(valid)) {
        const bool blank =
            c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
        if (!blank)
            folded += c;
        else if (!folded.empty() && folded.back() != ' ')
            folded += ' ';
    }
    return folded;
}

// A USB id as the kernel writes it: four hex digits ("0403").
std::optional<std::uint16_t> usbId(const std::string& dir, const char* name) {
    const std::optional<std::string> content = filepath::read(filepath::join(dir, name));
    if (!content)
        return std::nullopt;
    const std::string_view digits = platform::trimmed(*content);
    unsigned value = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        value > 0xFFFF)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// The facts of the USB device a tty's hardware belongs to, when it is on USB: the nearest
// directory at or above the hardware that holds USB ids (the device, above its interface and
// the driver's port), up to sysfs's "devices".
void addUsbFacts(const std::string& hardware, PortInfo& port) {
    namespace fs = std::filesystem;
    for (fs::path dir = filepath::toNative(hardware);
         dir.has_relative_path() && dir.filename() != fs::path("devices");
         dir = dir.parent_path()) {
        const std::string at = filepath::fromNative(dir);
        const std::optional<std::uint16_t> vendor = usbId(at, "idVendor");
        const std::optional<std::uint16_t> product = usbId(at, "idProduct");
        if (!vendor || !product)
            continue;
        port.vendorId = vendor;
        port.productId = product;
        port.description = attribute(at, "product");
        port.manufacturer = attribute(at, "manufacturer");
        port.serialNumber = attribute(at, "serial");
        return;
    }
}

} // namespace

std::vector<PortInfo> systemPortInfo(const DeviceTree& tree) {
    std::vector<PortInfo> ports;
    for (const std::string& name : entryNames(tree.sysTtyDir)) {
        // Virtual consoles, /dev/tty and the pseudo-terminal master have no hardware.
        if (!kernelSerialTty(name, tree))
            continue;
        if (isUartSlot(name) && uartType(name, tree).value_or(0) == 0)
            continue;
        PortInfo port;
        port.path = filepath::join(tree.devDir, name);
        addUsbFacts(filepath::canonical(filepath::join(tree.sysTtyDir, name + "/device")), port);
        ports.push_back(std::move(port));
    }
    return ports;
}

DeviceLookup lookUpDevice(const std::string& path, const std::vector<SerialDevice>& devices,
                          const DeviceTree& tree) {
    DeviceLookup result;
    if (!filepath::exists(path)) {
        const bool link = filepath::isLink(path);
        result.state = link ? DeviceState::Missing : DeviceState::Absent;
        result.path = link ? filepath::linkTarget(path) : path;
        return result;
    }
    const std::string canonical = filepath::canonical(path);
    result.path = canonical;

    for (const SerialDevice& device : devices) {
        if (filepath::canonical(device.port.path) == canonical) {
            result.state = DeviceState::Present;
            result.path = device.port.path;
            result.device = device;
            return result;
        }
    }
    if (isPseudoTerminal(canonical, tree)) {
        result.state = DeviceState::Present;
        result.device = deviceAt(canonical, kPseudoTerminal, tree);
        return result;
    }
    const std::string name = filepath::fileName(canonical);
    if (isUartSlot(name)) {
        // Not listed: a UART only when the kernel says one answers there.
        const std::optional<int> type = uartType(name, tree);
        result.state = type.value_or(0) != 0 ? DeviceState::Present : DeviceState::NoUart;
    } else {
        result.state = kernelSerialTty(name, tree) ? DeviceState::Present : DeviceState::NotSerial;
    }
    if (result.state == DeviceState::Present)
        result.device = deviceAt(canonical, std::string(), tree);
    return result;
}

} // namespace serial
