#include "serial/default_port.h"

namespace zelvo::serial {
namespace {

platform::Mutex g_classic_mutex;

// Null from load on: nothing is opened until the host asks.
Port* g_default_port = nullptr;

}  // namespace

platform::Mutex& classic_mutex() {
    return g_classic_mutex;
}

Port* default_port() {
    return g_default_port;
}

void set_default_port(Port* port) {
    g_default_port = port;
}

bool close_default_port() {
    if (g_default_port == nullptr) {
        return false;
    }
    Port::close(g_default_port);
    g_default_port = nullptr;
    return true;
}

}  // namespace zelvo::serial
