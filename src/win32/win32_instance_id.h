// What a Windows device instance id says about a USB serial adapter. Plain string work, so it is
// tested on any platform.
#pragma once

#include <cstddef>

namespace zelvo::platform {

// "USB\VID_0403&PID_6001\A10K5XYZ" gives usb_id "0403:6001" (lower-case hex) and serial
// "A10K5XYZ". An id Windows generated ("USB\VID_...\5&2A7C4B1&0&2", or a composite device's
// interface "...&MI_00\6&...") holds '&' in its last part and gives no serial; so does a
// vendor bus such as FTDIBUS. Both are "" when the id names no USB device.
void usb_identity_of(const char* instance_id, char* usb_id, std::size_t usb_id_size, char* serial,
                     std::size_t serial_size);

}  // namespace zelvo::platform
