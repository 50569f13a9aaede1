// What each platform provides behind open_transport().
#pragma once

#include "platform/network/network_name.h"
#include "platform/transport.h"

namespace zelvo::platform {

// A local serial device, opened exclusively.
Transport* open_local_device(const char* name);

// A connection to a network serial server, resolved and connected within a bound.
Transport* open_network(const NetworkName& address);

// Sets the platform's error value for a malformed port name (EINVAL, ERROR_INVALID_NAME).
void set_invalid_name_error();

}  // namespace zelvo::platform
