// How every handle export reaches its port: the token checked and held in use, the port's lock
// taken, so that a call is one whole exchange and a close from another thread ends it first;
// the call marked as the port's call in progress, which ZelvoCancel ends.
#pragma once

#include "ZelvoDll.h"
#include "serial/handle_table.h"

namespace zelvo::api {

// call(port) on the open port the token names, under its lock; refused_result (the call's
// ZELVO_REFUSED, or false) when it names none.
template <typename Result, typename Call>
Result on_port(const ZelvoPort* handle, Result refused_result, Call call) {
    const serial::PortInUse in_use(handle);
    serial::Port* port = in_use.get();
    if (port == nullptr) {
        return refused_result;  // not an open port
    }
    const platform::Locked lock(port->mutex());
    port->begin_call();
    const Result result = call(*port);
    port->end_call();
    return result;
}

}  // namespace zelvo::api
