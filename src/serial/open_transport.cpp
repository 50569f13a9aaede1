// Chooses a port's transport by its name: a network serial server or a local device.
#include "serial/open_transport.h"

#include "network/network_name.h"
#include "network/network_transport.h"
#include "platform/system.h"
#include "transport/failure_detail.h"

namespace zelvo::serial {

transport::Transport* open_transport(const char* name) {
    transport::clear_failure_detail();
    if (!network::is_network_name(name)) {
        return transport::open_local_device(name);
    }
    network::NetworkName address;
    if (!network::parse_network_name(name, address)) {
        platform::set_invalid_name_error();
        return nullptr;
    }
    return network::open_network(address);
}

}  // namespace zelvo::serial
