// Port names that say what a device is rather than where it is: usb:VVVV:PPPP and
// usb:VVVV:PPPP:SERIAL (vendor and product in hex, any case; the serial number as the adapter
// reports it). They resolve at open to the one present port with that identity.
#pragma once

#include <cstddef>

#include "platform/port_list.h"

namespace zelvo::serial {

struct UsbIdentity {
    char usb_id[10] = "";   // "0403:6001", lower-case
    char serial[128] = "";  // "" matches any serial number
};

// True when name has the usb: scheme (well formed or not).
bool is_identity_name(const char* name);

// Splits an identity name; false when it is malformed (the caller reports EINVAL).
bool parse_identity_name(const char* name, UsbIdentity& out);

// Whether a listed port is a device of that identity.
bool matches(const UsbIdentity& identity, const platform::PortEntry& port);

}  // namespace zelvo::serial
