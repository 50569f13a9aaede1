/*
 * Takes the USB vendor and product pair and the serial number out of a device instance id by text
 * search. usb_identity_of empties both outputs first, and looks for a serial only once both keys
 * are found with four hex digits after each.
 */
#include "win32/win32_instance_id.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace zelvo::platform {
namespace {

// Where key ("VID_") starts in text, in any case; null when it does not.
const char* find_key(const char* text, const char* key) {
    // Only text is folded to upper case, so key must be given in upper case.
    const std::size_t n = std::strlen(key);
    for (const char* p = text; *p != '\0'; ++p) {
        std::size_t i = 0;
        while (i < n && p[i] != '\0' &&
               std::toupper(static_cast<unsigned char>(p[i])) ==
                   static_cast<unsigned char>(key[i])) {
            ++i;
        }
        if (i == n) {
            return p;
        }
    }
    return nullptr;
}

bool hex4(const char* p) {
    for (int i = 0; i < 4; ++i) {
        // Stops at the first character that is no hex digit, so it never reads past the
        // terminator.
        if (p[i] == '\0' || std::isxdigit(static_cast<unsigned char>(p[i])) == 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

void usb_identity_of(const char* id, char* usb_id, std::size_t usb_id_size, char* serial,
                     std::size_t serial_size) {
    usb_id[0] = '\0';
    serial[0] = '\0';
    const char* vid = find_key(id, "VID_");
    const char* pid = find_key(id, "PID_");
    if (vid == nullptr || pid == nullptr || !hex4(vid + 4) || !hex4(pid + 4)) {
        return;
    }
    // Holds four digits, a colon, four digits and the terminator: "VID_1A2B&PID_3C4D" gives
    // "1a2b:3c4d".
    char text[10];
    std::snprintf(text, sizeof text, "%.4s:%.4s", vid + 4, pid + 4);
    for (char* p = text; *p != '\0'; ++p) {
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    }
    std::snprintf(usb_id, usb_id_size, "%s", text);
    // A serial number only from "USB\<hardware id>\<serial>": the id's third and last part.
    const char* last = std::strrchr(id, '\\');
    // find_key returns the first match, so equality with id means the id starts with it.
    const bool usb_bus = find_key(id, "USB\\") == id;
    const char* second = usb_bus ? std::strchr(id + 4, '\\') : nullptr;
    // second == last holds when there are exactly two backslashes. A last part of "AB12" is
    // copied, while "5&1F&0&2" leaves serial empty because of its '&'.
    if (usb_bus && second == last && last != nullptr && last[1] != '\0' &&
        std::strchr(last + 1, '&') == nullptr) {
        std::snprintf(serial, serial_size, "%s", last + 1);  // as the device reports it
    }
}

}  // namespace zelvo::platform
