// How the Windows port list reads a device instance id: Wine has no USB serial adapters to show
// it one, so the parsing is checked here against ids as Windows writes them.
#include <gtest/gtest.h>

#include "win32/win32_instance_id.h"

namespace zelvo::tests {
namespace {

struct Case {
    const char* what;
    const char* instance_id;
    const char* usb_id;
    const char* serial_number;
};

const Case kCases[] = {
    {"FTDI adapter with its serial", "USB\\VID_0403&PID_6001\\A10K5XYZ", "0403:6001", "A10K5XYZ"},
    {"lower-case id, serial case kept", "usb\\vid_10C4&pid_EA60\\0001abC", "10c4:ea60", "0001abC"},
    {"serial made up by Windows", "USB\\VID_067B&PID_2303\\5&2A7C4B1&0&2", "067b:2303", ""},
    {"interface of a composite device", "USB\\VID_2341&PID_0043&MI_00\\6&1E2F3A&0&0000",
     "2341:0043", ""},
    {"vendor bus keeps no serial in the last part", "FTDIBUS\\VID_0403+PID_6001+A10K5XYZA\\0000",
     "0403:6001", ""},
    {"motherboard UART", "ACPI\\PNP0501\\1", "", ""},
    {"no hex after VID_", "USB\\VID_XYZ1&PID_6001\\A1", "", ""},
    {"cut short", "USB\\VID_04", "", ""},
    {"empty", "", "", ""},
};

TEST(DeviceInstanceId, UsbIdentityAsWindowsWritesIt) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        char usb_id[16];
        char serial[64];
        zelvo::platform::usb_identity_of(c.instance_id, usb_id, sizeof usb_id, serial,
                                         sizeof serial);
        EXPECT_STREQ(usb_id, c.usb_id);
        EXPECT_STREQ(serial, c.serial_number);
    }
}

}  // namespace
}  // namespace zelvo::tests
