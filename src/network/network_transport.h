// A network serial server as a transport: a raw TCP stream or Telnet with the COM-PORT-OPTION.
#pragma once

#include "network/network_name.h"
#include "transport/transport.h"

namespace zelvo::network {

// Connects to the server within a bound and, for rfc2217://, agrees the COM-PORT-OPTION. Null on
// failure, with the system's error value set and, where the server said why, the failure detail.
transport::Transport* open_network(const NetworkName& address);

}  // namespace zelvo::network
