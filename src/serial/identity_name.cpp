/*
 * Recognises names with a usb: prefix, splits them into a lower-cased vendor and product id with
 * an optional serial, and compares the result with a listed port. Parsing skips the first four
 * characters unchecked, so is_identity_name must have accepted the name first.
 */
#include "serial/identity_name.h"

#include <cctype>
#include <cstring>

namespace zelvo::serial {
namespace {

bool hex4(const char* p) {
    for (int i = 0; i < 4; ++i) {
        if (std::isxdigit(static_cast<unsigned char>(p[i])) == 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool is_identity_name(const char* name) {
    return std::strlen(name) >= 4 && std::tolower(static_cast<unsigned char>(name[0])) == 'u' &&
           std::tolower(static_cast<unsigned char>(name[1])) == 's' &&
           std::tolower(static_cast<unsigned char>(name[2])) == 'b' && name[3] == ':';
}

bool parse_identity_name(const char* name, UsbIdentity& out) {
    // usb:VVVV:PPPP, then nothing or ":SERIAL" with a serial of at least one character.
    const char* p = name + 4;
    // The tests stop at the first mismatch, and a terminating zero is no hex digit, so usb:04 is
    // refused before anything past its end is read.
    if (!hex4(p) || p[4] != ':' || !hex4(p + 5)) {
        return false;
    }
    for (int i = 0; i < 9; ++i) {
        out.usb_id[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(p[i])));
    }
    out.usb_id[9] = '\0';
    const char* rest = p + 9;
    if (*rest == '\0') {
        out.serial[0] = '\0';
        return true;
    }
    const std::size_t n = std::strlen(rest + 1);
    // A bare trailing colon is refused; 127 characters is the longest serial that fits with its
    // terminator.
    if (*rest != ':' || n == 0 || n >= sizeof out.serial) {
        return false;
    }
    std::memcpy(out.serial, rest + 1, n + 1);
    return true;
}

bool matches(const UsbIdentity& identity, const platform::PortEntry& port) {
    return std::strcmp(port.usb_id, identity.usb_id) == 0 &&
           (identity.serial[0] == '\0' || std::strcmp(port.serial, identity.serial) == 0);
}

}  // namespace zelvo::serial
