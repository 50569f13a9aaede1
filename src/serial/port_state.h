// The one library-wide port handle: a port is open exactly when it differs from kClosedPort.
#pragma once

#include "platform/serial_port.h"

namespace zelvo::serial {

platform::PortHandle current_port();
void set_current_port(platform::PortHandle port);
inline bool port_is_open() {
    return current_port() != platform::kClosedPort;
}

// Purges and closes the open port and puts the closed marker back; false when none was open.
bool close_current_port();

}  // namespace zelvo::serial
