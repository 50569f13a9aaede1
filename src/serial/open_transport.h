// The transports a port can have, chosen by the port's name.
#pragma once

#include "transport/transport.h"

namespace zelvo::serial {

// Opens the named port exclusively: rfc2217://HOST:PORT and socket://HOST:PORT reach a network
// serial server; any other name is a local device, passed to the platform's open unchanged.
// Null on failure, with the platform's error value as the failing call set it (EINVAL for a
// malformed network name).
transport::Transport* open_transport(const char* name);

}  // namespace zelvo::serial
