#include "serial/port_state.h"

namespace zelvo::serial {
namespace {

// Closed from load on: nothing is opened until the host asks.
platform::PortHandle g_port = platform::kClosedPort;

}  // namespace

platform::PortHandle current_port() {
    return g_port;
}

void set_current_port(platform::PortHandle port) {
    g_port = port;
}

bool close_current_port() {
    if (!port_is_open()) {
        return false;
    }
    platform::purge(g_port);
    platform::close(g_port);
    g_port = platform::kClosedPort;
    return true;
}

}  // namespace zelvo::serial
