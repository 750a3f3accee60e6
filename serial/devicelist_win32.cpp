// The machine's serial devices on Windows: the system's COM ports, from the device manager's
// records (SetupAPI) and, for ports it has no record of (some virtual ports), from the registry's
// list of serial ports.

#include "serial/devicelist.h"

#include "platform/files.h"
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

#include <windows.h>

#include <setupapi.h>

#include <cwchar>

namespace serial {

namespace {

// {86E0D1E0-8089-11D0-9CE4-08003E301F73}: the device interface of a COM port.
const GUID kComPortInterface = {
    0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};
// {4D36E978-E325-11CE-BFC1-08002BE10318}: the device class "Ports (COM & LPT)".
const GUID kPortsClass = {
    0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// A wide text from a buffer the system filled, up to its first terminating zero; the zeros
// between the texts of a list (REG_MULTI_SZ) become blanks.
std::wstring wideText(const std::vector<wchar_t>& buffer, bool list) {
    std::wstring wide(buffer.begin(), buffer.end());
    if (list) {
        for (wchar_t& c : wide)
            if (c == L'\0')
                c = L' ';
        while (!wide.empty() && wide.back() == L' ')
            wide.pop_back();
        return wide;
    }
    wide.resize(std::wcslen(wide.c_str()));
    return wide;
}

// A text property of a device (its description, its maker, its hardware ids).
std::string deviceProperty(HDEVINFO set, SP_DEVINFO_DATA& info, DWORD property) {
    DWORD type = 0;
    DWORD size = 0;
    SetupDiGetDeviceRegistryPropertyW(set, &info, property, &type, nullptr, 0, &size);
    if (size == 0 || (type != REG_SZ && type != REG_MULTI_SZ))
        return {};
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    if (!SetupDiGetDeviceRegistryPropertyW(set, &info, property, &type,
                                           reinterpret_cast<BYTE*>(buffer.data()), size, nullptr))
        return {};
    return platform::narrow(wideText(buffer, type == REG_MULTI_SZ));
}

// A text value of an open registry key.
std::string registryText(HKEY key, const wchar_t* name) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer.data()),
                         &size) != ERROR_SUCCESS)
        return {};
    return platform::narrow(wideText(buffer, false));
}

// The port's name as programs open it ("COM3"), from the device's own registry key.
std::string portName(HDEVINFO set, SP_DEVINFO_DATA& info) {
    const HKEY key =
        SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
    if (key == INVALID_HANDLE_VALUE)
        return {};
    std::string name = registryText(key, L"PortName");
    RegCloseKey(key);
    return name;
}

std::string instanceId(HDEVINFO set, SP_DEVINFO_DATA& info) {
    DWORD size = 0;
    SetupDiGetDeviceInstanceIdW(set, &info, nullptr, 0, &size);
    if (size == 0)
        return {};
    std::vector<wchar_t> buffer(size + 1, L'\0');
    if (!SetupDiGetDeviceInstanceIdW(set, &info, buffer.data(), size, nullptr))
        return {};
    return platform::narrow(wideText(buffer, false));
}

// The four hex digits after "VID_" or "PID_" in a hardware id such as
// "USB\VID_0403&PID_6001&REV_0600" or "FTDIBUS\COMPORT&VID_0403&PID_6001".
std::optional<std::uint16_t> hardwareId(const std::string& ids, std::string_view key) {
    std::string upper = ids;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    const std::size_t at = upper.find(key);
    if (at == std::string::npos || at + key.size() + 4 > upper.size())
        return std::nullopt;
    unsigned value = 0;
    const char* first = upper.data() + at + key.size();
    const auto [end, error] = std::from_chars(first, first + 4, value, 16);
    if (error != std::errc() || end != first + 4)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// The adapter's serial number within the device's instance id, when the id carries it:
// "USB\VID_2341&PID_0043\75230313833351" (an id the system made up has '&' in its last part),
// or "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000", where FTDI's driver has added the port's letter
// (A for the first) to the adapter's serial number.
std::string serialNumber(const std::string& instance) {
    const std::vector<std::string> parts = platform::split(instance, '\\');
    if (parts.size() < 3)
        return {};
    if (platform::equalNoCase(parts[0], "USB"))
        return parts[2].find('&') == std::string::npos ? parts[2] : std::string();
    if (platform::equalNoCase(parts[0], "FTDIBUS")) {
        const std::vector<std::string> fields = platform::split(parts[1], '+');
        if (fields.size() >= 3 && fields[2].size() > 1)
            return fields[2].substr(0, fields[2].size() - 1);
    }
    return {};
}

bool listed(const std::vector<PortInfo>& ports, const std::string& path) {
    return std::any_of(ports.begin(), ports.end(), [&](const PortInfo& port) {
        return platform::equalNoCase(port.path, path);
    });
}

void addSetupPorts(const GUID& guid, DWORD flags, std::vector<PortInfo>& ports) {
    const HDEVINFO set = SetupDiGetClassDevsW(&guid, nullptr, nullptr, flags);
    if (set == INVALID_HANDLE_VALUE)
        return;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof(info);
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &info); ++index) {
        // The Ports class holds printer ports (LPT1) too.
        const std::string name = portName(set, info);
        const std::string path = "\\\\.\\" + name;
        if (!platform::startsWithNoCase(name, "COM") || listed(ports, path))
            continue;
        PortInfo port;
        port.path = path;
        port.description = deviceProperty(set, info, SPDRP_DEVICEDESC);
        if (port.description.empty())
            port.description = deviceProperty(set, info, SPDRP_FRIENDLYNAME);
        port.manufacturer = deviceProperty(set, info, SPDRP_MFG);
        const std::string hardware = deviceProperty(set, info, SPDRP_HARDWAREID);
        port.vendorId = hardwareId(hardware, "VID_");
        port.productId = hardwareId(hardware, "PID_");
        port.serialNumber = serialNumber(instanceId(set, info));
        ports.push_back(std::move(port));
    }
    SetupDiDestroyDeviceInfoList(set);
}

// The ports in HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM, which every serial driver fills
// with its ports' names, whether or not the device manager has a record of them.
void addRegistryPorts(std::vector<PortInfo>& ports) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE,
                      &key) != ERROR_SUCCESS)
        return;
    for (DWORD index = 0;; ++index) {
        std::vector<wchar_t> valueName(256, L'\0');
        DWORD nameLength = static_cast<DWORD>(valueName.size());
        std::vector<wchar_t> data(256, L'\0');
        DWORD dataSize = static_cast<DWORD>((data.size() - 1) * sizeof(wchar_t));
        DWORD type = 0;
        const LONG status = RegEnumValueW(key, index, valueName.data(), &nameLength, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data.data()), &dataSize);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS || type != REG_SZ)
            continue;
        const std::string name = platform::narrow(wideText(data, false));
        const std::string path = "\\\\.\\" + name;
        if (!name.empty() && !listed(ports, path)) {
            PortInfo port;
            port.path = path;
            ports.push_back(std::move(port));
        }
    }
    RegCloseKey(key);
}

// "\\.\COM3" and "COM3" name the same port.
std::string_view withoutDevicePrefix(std::string_view path) {
    return path.starts_with("\\\\.\\") ? path.substr(4) : path;
}

} // namespace

std::vector<PortInfo> systemPortInfo(const DeviceTree& /*tree*/) {
    std::vector<PortInfo> ports;
    addSetupPorts(kComPortInterface, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE, ports);
    addSetupPorts(kPortsClass, DIGCF_PRESENT, ports);
    addRegistryPorts(ports);
    std::sort(ports.begin(), ports.end(), [](const PortInfo& a, const PortInfo& b) {
        return pathOrder(a.path) < pathOrder(b.path);
    });
    return ports;
}

DeviceLookup lookUpDevice(const std::string& path, const std::vector<SerialDevice>& devices,
                          const DeviceTree& /*tree*/) {
    // No device files to follow: a port is what the system lists.
    DeviceLookup result;
    result.path = path;
    for (const SerialDevice& device : devices) {
        if (platform::equalNoCase(withoutDevicePrefix(device.port.path),
                                  withoutDevicePrefix(path))) {
            result.state = DeviceState::Present;
            result.path = device.port.path;
            result.device = device;
            return result;
        }
    }
    result.state = DeviceState::Absent;
    return result;
}

} // namespace serial
