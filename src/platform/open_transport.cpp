// Chooses a port's transport by its name: a network serial server or a local device.
#include <cerrno>

#include "platform/network/network_name.h"
#include "platform/transport_backends.h"

namespace zelvo::platform {

Transport* open_transport(const char* name) {
    clear_failure_detail();
    if (!is_network_name(name)) {
        return open_local_device(name);
    }
    NetworkName address;
    if (!parse_network_name(name, address)) {
        set_invalid_name_error();
        return nullptr;
    }
    return open_network(address);
}

}  // namespace zelvo::platform
