/*
 * Sorts a port name into a kind, then runs that kind's parser, so only the matching member of
 * PortName is filled in.
 */
#include "serial/port_name.h"

#include "platform/error_values.h"

namespace zelvo::serial {

bool parse_port_name(const char* name, PortName& out) {
    out.text = name;
    // Identity is tested first and wins; a name neither test accepts is local and cannot fail
    // here.
    out.kind = is_identity_name(name)           ? PortName::Kind::identity
               : network::is_network_name(name) ? PortName::Kind::network
                                                : PortName::Kind::local;
    const bool parsed =
        out.kind == PortName::Kind::identity  ? parse_identity_name(name, out.identity)
        : out.kind == PortName::Kind::network ? network::parse_network_name(name, out.address)
                                              : true;
    if (!parsed) {
        platform::set_invalid_name_error();
    }
    return parsed;
}

}  // namespace zelvo::serial
