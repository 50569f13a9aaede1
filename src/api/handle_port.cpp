// The handle API's port exports: open, close, cancel, a trace of the line, and dropping input
// not yet read.
#include <cerrno>

#include "ZelvoDll.h"
#include "api/call_texts.h"
#include "api/port_call.h"
#include "platform/error_values.h"
#include "serial/open_failure.h"

using namespace zelvo;

extern "C" ZELVO_API ZelvoPort* ZELVO_CALL ZelvoOpen(const char* port_name) {
    if (port_name == nullptr) {
        api::open_error_text().set("port name is null");
        platform::set_invalid_name_error();
        return nullptr;
    }
    serial::Port* port = serial::Port::open(port_name);
    if (port == nullptr) {
        serial::describe_open_failure(api::open_error_text, port_name, "");
        return nullptr;
    }
    if (!port->configure()) {
        serial::describe_open_failure(api::open_error_text, port_name,
                                      "the line settings were refused: ");
        serial::Port::close(port);
        return nullptr;
    }
    ZelvoPort* token = serial::register_port(port);
    if (token == nullptr) {
        serial::describe_open_failure(api::open_error_text, port_name, "");
        serial::Port::close(port);
    }
    return token;
}

// Safe from any thread at any time: a call in progress on the port is ended first.
extern "C" ZELVO_API bool ZELVO_CALL ZelvoClose(ZelvoPort* handle) {
    return serial::close_registered(handle);
}

// From any thread at any time: takes the handle table's lock and the port's transport lock,
// neither of which a call holds while it waits.
extern "C" ZELVO_API bool ZELVO_CALL ZelvoCancel(ZelvoPort* handle) {
    const serial::PortInUse in_use(handle);
    if (in_use.get() == nullptr) {
        return false;  // not an open port: errno left as it was
    }
    in_use.get()->cancel();
    return true;
}

extern "C" ZELVO_API bool ZELVO_CALL ZelvoSetTrace(ZelvoPort* handle, ZelvoTraceFn fn,
                                                   void* context) {
    return api::on_port(handle, false, [&](serial::Port& port) {
        port.set_trace(fn, context);
        return true;
    });
}

extern "C" ZELVO_API bool ZELVO_CALL ZelvoPurge(ZelvoPort* handle) {
    return api::on_port(handle, false, [](serial::Port& port) { return port.purge_input(); });
}
