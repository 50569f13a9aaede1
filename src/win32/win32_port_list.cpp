// The COM ports of a Windows machine: the registry's SERIALCOMM map says which exist, SetupAPI
// says what they are (friendly name, USB vendor:product and serial number).
#include <windows.h>
// windows.h first: setupapi.h builds on it.
#include <setupapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/found_ports.h"
#include "win32/win32_instance_id.h"

namespace zelvo::platform {
namespace {

// The device setup class of serial and parallel ports.
constexpr GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// The length of -1 makes the conversion include the terminator, so a successful result is
// terminated. A text whose UTF-8 form does not fit in size fails the call and gives an empty
// string, not a cut one.
void narrow(const wchar_t* text, char* out, int size) {
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, out, size, nullptr, nullptr) == 0) {
        out[0] = '\0';
    }
}

// What SetupAPI knows of the port named found.name: its friendly name, USB id and serial.
void describe(HDEVINFO set, FoundPort& found) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    // A linear search through the set; the first device whose PortName matches fills found and
    // ends it. With no match, found keeps what for_each_serial_port put there.
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) {
            continue;
        }
        wchar_t wide[64] = {};
        // Registry strings may be stored without a terminator. Keeping back one wide character of
        // the zeroed array guarantees one: 128 bytes, 126 offered, so at most 63 characters.
        DWORD size = sizeof wide - 2;
        DWORD type = 0;
        const bool named =
            RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(wide),
                             &size) == ERROR_SUCCESS &&
            type == REG_SZ;
        // Closed before the name is compared, so neither the continue below nor the return leaks
        // the key.
        RegCloseKey(key);
        char name[64];
        narrow(wide, name, sizeof name);
        if (!named || _stricmp(name, found.name) != 0) {
            continue;
        }
        wchar_t text[512] = {};
        if (SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_FRIENDLYNAME, nullptr,
                                              reinterpret_cast<BYTE*>(text), sizeof text - 2,
                                              nullptr)) {
            narrow(text, found.description, sizeof found.description);
        }
        wchar_t instance[512] = {};
        // This size counts characters, while the registry property call above takes bytes.
        if (SetupDiGetDeviceInstanceIdW(set, &device, instance, 511, nullptr)) {
            char id[512];
            narrow(instance, id, sizeof id);
            usb_identity_of(id, found.usb_id, sizeof found.usb_id, found.serial,
                            sizeof found.serial);
        }
        return;
    }
}

// COM2 before COM10.
int compare_names(const void* a, const void* b) {
    // Names sort by the number after COM, and a name without that prefix counts as 0. COM2 against
    // COM10 compares 2 with 10 and gives -1, where strcmp alone would put COM10 first. Equal
    // numbers fall back to strcmp, so different names never compare equal.
    const char* x = static_cast<const FoundPort*>(a)->name;
    const char* y = static_cast<const FoundPort*>(b)->name;
    const long m = _strnicmp(x, "COM", 3) == 0 ? std::atol(x + 3) : 0;
    const long n = _strnicmp(y, "COM", 3) == 0 ? std::atol(y + 3) : 0;
    return m != n ? (m < n ? -1 : 1) : std::strcmp(x, y);
}

}  // namespace

// Works in three passes: collect the names from the registry, describe them through SetupAPI, then
// visit them in order. The registry key and the device set are both released before visit runs.
bool for_each_serial_port(void (*visit)(void*, const PortEntry&), void* context) {
    HKEY map = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &map) !=
        ERROR_SUCCESS) {
        return true;  // no map: no ports
    }
    FoundPorts found;
    for (DWORD i = 0;; ++i) {
        wchar_t device[256] = {};
        wchar_t name[64] = {};
        // RegEnumValueW overwrites both sizes with the lengths it returned, so they are set again
        // for each value. The name's size is in characters, the data's in bytes.
        DWORD device_size = 255;
        DWORD name_size = sizeof name - 2;
        DWORD type = 0;
        const LONG status = RegEnumValueW(map, i, device, &device_size, nullptr, &type,
                                          reinterpret_cast<BYTE*>(name), &name_size);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        // A value that cannot be read or is not a string is passed over; the rest are still
        // listed.
        if (status != ERROR_SUCCESS || type != REG_SZ) {
            continue;
        }
        FoundPort* port = found.add();
        // When no further entry can be had, the ports collected so far are still described and
        // visited.
        if (port == nullptr) {
            break;
        }
        // In this map the value's name is the device path and its data is the port name, so the
        // device path serves as the description until describe() finds a friendly name.
        narrow(name, port->name, sizeof port->name);
        narrow(device, port->description, sizeof port->description);  // \Device\Serial0, ...
    }
    RegCloseKey(map);
    // Restricted to devices now present, so that an unplugged adapter Windows still remembers
    // cannot match by its old PortName.
    HDEVINFO set = SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    // Without a device set the ports are still reported, with their device paths as descriptions.
    for (std::size_t i = 0; i < found.size() && set != INVALID_HANDLE_VALUE; ++i) {
        describe(set, found[i]);
    }
    if (set != INVALID_HANDLE_VALUE) {
        SetupDiDestroyDeviceInfoList(set);
    }
    return found.visit_sorted(compare_names, visit, context);
}

}  // namespace zelvo::platform
