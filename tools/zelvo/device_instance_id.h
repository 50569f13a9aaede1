// What a Windows device instance id says about a USB serial adapter: its vendor:product, and
// its serial number when the id carries one. Plain string work, so it is tested on any platform.
#pragma once

#include <string>

namespace zelvo::cli {

struct UsbIdentity {
    std::string usb_id;         // "0403:6001", lower-case hex; empty when not a USB device
    std::string serial_number;  // empty when Windows made the id up
};

// "USB\VID_0403&PID_6001\A10K5XYZ" -> {"0403:6001", "A10K5XYZ"}. An id Windows generated
// ("USB\VID_...\5&2A7C4B1&0&2", or a composite device's interface "...&MI_00\6&...") holds '&'
// in its last part and gives no serial number; so does a vendor bus such as FTDIBUS.
UsbIdentity usb_identity_of(const std::string& instance_id);

}  // namespace zelvo::cli
