// usb:VVVV:PPPP[:SERIAL] names: which are well formed, and which listed ports they name.
#include <gtest/gtest.h>

#include "serial/identity_name.h"

namespace zelvo::tests {
namespace {

using zelvo::serial::UsbIdentity;

// Two questions are kept apart here: is_identity_name looks at the prefix alone, while
// parse_identity_name judges the whole name. The prefix and the hex digits may be in either case
// and the id is held in lower case (60aF becomes 60af), but a serial keeps its case, as 0001abC
// does.
TEST(IdentityName, WellFormedNamesAndWhatTheyHold) {
    const struct {
        const char* name;
        bool ok;
        const char* usb_id;
        const char* serial;
    } cases[] = {
        {"usb:0403:6001", true, "0403:6001", ""},
        {"USB:0403:60aF", true, "0403:60af", ""},
        {"usb:10C4:EA60:0001abC", true, "10c4:ea60", "0001abC"},
        {"usb:0403:6001:", false, "", ""},
        {"usb:403:6001", false, "", ""},
        {"usb:0403-6001", false, "", ""},
        {"usb:04x3:6001", false, "", ""},
        {"usb:0403:60011", false, "", ""},
        {"usb:", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // True for the malformed rows too: even a bare "usb:" counts as an identity name, and only
        // the parse turns it down.
        EXPECT_TRUE(zelvo::serial::is_identity_name(c.name));
        UsbIdentity identity;
        EXPECT_EQ(zelvo::serial::parse_identity_name(c.name, identity), c.ok);
        // What a failed parse leaves in the identity is not pinned, so the empty strings in those
        // rows are never compared.
        if (c.ok) {
            EXPECT_STREQ(identity.usb_id, c.usb_id);
            EXPECT_STREQ(identity.serial, c.serial);
        }
    }
    // "us" ends before the prefix does, and "usbx:" has a letter where the colon must be.
    for (const char* other : {"/dev/ttyUSB0", "COM3", "rfc2217://host:1", "us", "usbx:0403:6001"}) {
        EXPECT_FALSE(zelvo::serial::is_identity_name(other)) << other;
    }
}

TEST(IdentityName, AnIdentityNamesThePortsOfThatAdapter) {
    // The first two ports share an id and differ only in serial, so a name without a serial names
    // both.
    const zelvo::platform::PortEntry ports[] = {
        {"/dev/ttyUSB0", "0403:6001", "A1", "FTDI FT232R"},
        {"/dev/ttyUSB1", "0403:6001", "B2", "FTDI FT232R"},
        {"/dev/ttyACM0", "2341:0043", "", "Arduino"},
        {"/dev/ttyS0", "", "", "serial8250"},
    };
    const struct {
        const char* name;
        // named[i] is the answer for ports[i]; a port added above needs this size and the loop's
        // bound of 4 changed too.
        bool named[4];
    } cases[] = {
        {"usb:0403:6001", {true, true, false, false}},
        {"usb:0403:6001:B2", {false, true, false, false}},
        {"usb:0403:6001:b2", {false, false, false, false}},  // a serial number is exact
        {"usb:2341:0043", {false, false, true, false}},
        {"usb:1234:5678", {false, false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UsbIdentity identity;
        ASSERT_TRUE(zelvo::serial::parse_identity_name(c.name, identity));
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(zelvo::serial::matches(identity, ports[i]), c.named[i]) << ports[i].name;
        }
    }
}

}  // namespace
}  // namespace zelvo::tests
