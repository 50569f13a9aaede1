// Port names that reach a network serial server: rfc2217://HOST:PORT (Telnet with the
// COM-PORT-OPTION) and socket://HOST:PORT (a raw TCP stream). The scheme is matched in any case
// (RFC 3986); HOST is a name, an IPv4 address or a bracketed IPv6 address ([::1]); PORT is a
// decimal number from 1 to 65535. Options follow as in a URL's query: ?reconnect (once the
// connection is gone, each later call connects again), the only one.
#pragma once

#include <cstddef>

namespace zelvo::network {

enum class NetworkProtocol { rfc2217, raw };

struct NetworkName {
    NetworkProtocol protocol = NetworkProtocol::raw;
    char host[256] = "";
    char port[8] = "";
    bool reconnect = false;  // ?reconnect
};

// True when name has one of the network schemes (well formed or not).
bool is_network_name(const char* name);

// Splits a network name; false when it is malformed, its port is outside 1..65535 or it has an
// option there is none of (the caller reports EINVAL; an unknown option is named in the failure
// detail).
bool parse_network_name(const char* name, NetworkName& out);

}  // namespace zelvo::network
