// The COM ports of a Windows machine: the registry's SERIALCOMM map says which exist, SetupAPI
// says what they are (friendly name, maker, USB vendor:product and serial number).
#include <windows.h>
// windows.h first: setupapi.h builds on it.
#include <setupapi.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "device_instance_id.h"
#include "port_list.h"

namespace zelvo::cli {
namespace {

// The device setup class of serial and parallel ports.
constexpr GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

std::string narrow(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) {
        return {};
    }
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.pop_back();  // the terminating zero
    return out;
}

std::string device_property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    wchar_t buffer[512] = {};
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr,
                                           reinterpret_cast<BYTE*>(buffer), sizeof buffer - 2,
                                           nullptr)) {
        return {};
    }
    return narrow(buffer);  // a multi-string (hardware IDs) yields its first entry
}

// SetupAPI's view of the present ports, by COM name.
std::map<std::string, SerialPortInfo> described_ports() {
    std::map<std::string, SerialPortInfo> found;
    HDEVINFO set = SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) {
        return found;
    }
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) {
            continue;
        }
        wchar_t name[64] = {};
        DWORD size = sizeof name - 2;
        DWORD type = 0;
        const bool named =
            RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name),
                             &size) == ERROR_SUCCESS &&
            type == REG_SZ;
        RegCloseKey(key);
        if (!named) {
            continue;
        }
        SerialPortInfo port;
        port.path = narrow(name);
        port.product = device_property(set, device, SPDRP_FRIENDLYNAME);
        port.manufacturer = device_property(set, device, SPDRP_MFG);
        wchar_t instance[512] = {};
        if (SetupDiGetDeviceInstanceIdW(set, &device, instance, 511, nullptr)) {
            const UsbIdentity usb = usb_identity_of(narrow(instance));
            port.usb_id = usb.usb_id;
            port.serial_number = usb.serial_number;
        }
        found[port.path] = port;
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

// COM2 before COM10.
bool before(const SerialPortInfo& a, const SerialPortInfo& b) {
    const auto number = [](const std::string& name) {
        return name.rfind("COM", 0) == 0 ? std::atoi(name.c_str() + 3) : 0;
    };
    return number(a.path) != number(b.path) ? number(a.path) < number(b.path) : a.path < b.path;
}

}  // namespace

std::vector<std::string> console_devices() {
    return {};
}

std::vector<SerialPortInfo> list_serial_ports() {
    std::vector<SerialPortInfo> ports;
    HKEY map = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &map) !=
        ERROR_SUCCESS) {
        return ports;
    }
    const auto described = described_ports();
    for (DWORD i = 0;; ++i) {
        wchar_t device[256] = {};
        wchar_t name[64] = {};
        DWORD device_size = 255;
        DWORD name_size = sizeof name - 2;
        DWORD type = 0;
        const LONG status = RegEnumValueW(map, i, device, &device_size, nullptr, &type,
                                          reinterpret_cast<BYTE*>(name), &name_size);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (status != ERROR_SUCCESS || type != REG_SZ) {
            continue;
        }
        SerialPortInfo port;
        port.path = narrow(name);
        if (const auto it = described.find(port.path); it != described.end()) {
            port = it->second;
        }
        port.driver = narrow(device);  // \Device\Serial0, \Device\VCP0, ...
        ports.push_back(port);
    }
    RegCloseKey(map);
    std::sort(ports.begin(), ports.end(), before);
    return ports;
}

}  // namespace zelvo::cli
