// What a port's name names, worked out once when the port opens: a network serial server
// (rfc2217://HOST:PORT, socket://HOST:PORT), a USB serial device by its identity
// (usb:VVVV:PPPP[:SERIAL]), or a local device, whose name goes to the platform's open as it is.
#pragma once

#include "network/network_name.h"
#include "serial/identity_name.h"

namespace zelvo::serial {

struct PortName {
    enum class Kind { local, identity, network };
    Kind kind = Kind::local;
    const char* text = nullptr;    // the name as given
    UsbIdentity identity;          // Kind::identity
    network::NetworkName address;  // Kind::network

    // Whether a port of this name opens it again once its device has gone: an identity (the
    // device may come back under another name), or a network name with ?reconnect.
    bool reopens_when_gone() const {
        return kind == Kind::identity || (kind == Kind::network && address.reconnect);
    }
};

// Parses name into out (which keeps name's pointer). False, with EINVAL set, for a malformed
// network or identity name (an unknown option is named in the failure detail).
bool parse_port_name(const char* name, PortName& out);

}  // namespace zelvo::serial
