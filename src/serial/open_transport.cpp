// Chooses a port's transport by its name: a network serial server or a local device.
#include "serial/open_transport.h"

#include <cstdio>
#include <cstring>

#include "network/network_name.h"
#include "network/network_transport.h"
#include "platform/error_values.h"
#include "platform/open_refusal.h"
#include "platform/port_list.h"
#include "serial/identity_name.h"
#include "transport/failure_detail.h"

namespace zelvo::serial {
namespace {

// What the listing shows for an identity: the ports that match it, and every USB serial device
// present, as text for the reason a failed open gives.
struct Resolution {
    const UsbIdentity* identity;
    int matches = 0;
    char match[72] = "";
    char matching[160] = "";
    char present[160] = "";
};

void append(char* text, std::size_t size, const char* part) {
    const std::size_t used = std::strlen(text);
    std::snprintf(text + used, size - used, "%s%s", used > 0 ? ", " : "", part);
}

void consider(void* context, const platform::PortEntry& port) {
    auto& r = *static_cast<Resolution*>(context);
    if (port.usb_id[0] == '\0') {
        return;
    }
    char entry[200];
    std::snprintf(entry, sizeof entry, "%s (%s%s%s)", port.name, port.usb_id,
                  port.serial[0] != '\0' ? " serial " : "", port.serial);
    append(r.present, sizeof r.present, entry);
    if (matches(*r.identity, port)) {
        if (++r.matches == 1) {
            std::snprintf(r.match, sizeof r.match, "%s", port.name);
        }
        append(r.matching, sizeof r.matching, entry);
    }
}

// "/dev/ttyS0, /dev/ttyUSB0": the names of this machine's serial ports, cut with ", ..." to
// fit.
struct PortNames {
    char text[200] = "";
    bool cut = false;
};

void add_port_name(void* context, const platform::PortEntry& port) {
    auto& names = *static_cast<PortNames*>(context);
    names.cut =
        names.cut || std::strlen(names.text) + std::strlen(port.name) + 6 >= sizeof names.text;
    if (!names.cut) {
        append(names.text, sizeof names.text, port.name);
    }
}

// A local device that cannot be opened, with the reason a user can act on where the platform
// knows more than its error's text: who holds it, how to be let in, which ports there are.
transport::Transport* open_local(const char* name) {
    transport::Transport* device = transport::open_local_device(name);
    if (device != nullptr) {
        return device;
    }
    const platform::SavedSystemError saved;
    const int error = platform::last_system_error();
    char account[224];
    if (platform::explain_open_refusal(name, error, account, sizeof account)) {
        transport::set_whole_failure_reason("%s", account);
    } else if (platform::is_no_such_device_error(error)) {
        char system[160];
        platform::describe_system_error(error, system, sizeof system);
        PortNames names;
        (void)platform::for_each_serial_port(add_port_name, &names);
        if (names.text[0] == '\0') {
            transport::set_whole_failure_reason("%s; this machine has no serial ports", system);
        } else {
            transport::set_whole_failure_reason("%s; this machine's serial ports: %s%s", system,
                                                names.text, names.cut ? ", ..." : "");
        }
    }
    return nullptr;
}

// The one present port of that identity, opened; never a guess between several.
transport::Transport* open_identity(const UsbIdentity& identity) {
    Resolution r{&identity};
    (void)platform::for_each_serial_port(consider, &r);
    if (r.matches == 1) {
        return open_local(r.match);
    }
    if (r.matches == 0) {
        if (r.present[0] == '\0') {
            transport::set_failure_detail("no USB serial device is present");
        } else {
            transport::set_failure_detail(
                "no USB serial device of that identity is present; present: %s", r.present);
        }
        platform::set_not_found_error();
        return nullptr;
    }
    transport::set_failure_detail(
        "%d USB serial devices have that identity: %s; name one by "
        "its serial number, usb:%s:SERIAL",
        r.matches, r.matching, identity.usb_id);
    platform::set_ambiguous_name_error();
    return nullptr;
}

}  // namespace

transport::Transport* open_transport(const PortName& name) {
    transport::clear_failure_detail();
    switch (name.kind) {
        case PortName::Kind::identity:
            return open_identity(name.identity);
        case PortName::Kind::network:
            return network::open_network(name.address);
        case PortName::Kind::local:
            break;
    }
    return open_local(name.text);
}

}  // namespace zelvo::serial
