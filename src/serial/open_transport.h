// The transports a port can have, chosen by the port's name.
#pragma once

#include "serial/port_name.h"
#include "transport/transport.h"

namespace zelvo::serial {

// Opens the named port exclusively: a network serial server, the one present USB serial device
// of the identity, or the local device. Null on failure, with the platform's error value as the
// failing call set it (ENOENT when no device has the identity, ENOTUNIQ when several do). Tests
// and fuzzers that put their own transports under the port define it.
transport::Transport* open_transport(const PortName& name);

}  // namespace zelvo::serial
