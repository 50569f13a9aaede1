// The transports a port can have, chosen by the port's name.
#pragma once

#include "transport/transport.h"

namespace zelvo::serial {

// Opens the named port exclusively: rfc2217://HOST:PORT and socket://HOST:PORT reach a network
// serial server; usb:VVVV:PPPP[:SERIAL] the one present USB serial device of that identity;
// any other name is a local device, passed to the platform's open unchanged. Null on failure,
// with the platform's error value as the failing call set it (EINVAL for a malformed network or
// identity name, ENOENT when no device has the identity, ENOTUNIQ when several do).
transport::Transport* open_transport(const char* name);

// Whether a port of this name opens it again once its device has gone: an identity name (the
// device may come back under another name), or a network name with ?reconnect. Tests and
// fuzzers that put their own transports under the port define both functions.
bool reopens_when_gone(const char* name);

}  // namespace zelvo::serial
