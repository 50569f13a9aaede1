#include "serial/default_port.h"
#include "platform/hot_path.h"

namespace zelvo::serial {
namespace {

platform::Mutex g_classic_mutex;

// Null from load on: nothing is opened until the host asks. Written under both locks, so it
// may be read under either.
Port* g_default_port = nullptr;
platform::Mutex g_interrupt_mutex;

}  // namespace

ZELVO_HOT_PATH platform::Mutex& classic_mutex() {
    return g_classic_mutex;
}

ZELVO_HOT_PATH Port* default_port() {
    return g_default_port;
}

void set_default_port(Port* port) {
    const platform::Locked lock(g_interrupt_mutex);
    g_default_port = port;
}

bool close_default_port() {
    Port* port = nullptr;
    {
        const platform::Locked lock(g_interrupt_mutex);
        port = g_default_port;
        g_default_port = nullptr;
    }
    if (port == nullptr) {
        return false;
    }
    Port::close(port);
    return true;
}

void reset_default_port_in_fork_child() {
    g_classic_mutex.reset_in_fork_child();
    g_interrupt_mutex.reset_in_fork_child();
    if (g_default_port != nullptr) {
        g_default_port->reset_in_fork_child();
    }
}

void interrupt_default_port() {
    const platform::Locked lock(g_interrupt_mutex);
    if (g_default_port != nullptr) {
        g_default_port->interrupt();
    }
}

}  // namespace zelvo::serial
