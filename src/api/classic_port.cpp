// Opening and closing the classic exports' one port.
#include "ZelvoDll.h"
#include "api/call_texts.h"
#include "serial/default_port.h"
#include "serial/open_failure.h"
#include "transport/failure_detail.h"

using namespace zelvo;

extern "C" ZELVO_API bool ZELVO_CALL OpenCommPort(const char* port_name) {
    if (port_name == nullptr) {
        api::classic_error_text().set("port name is null");
        return false;
    }
    const platform::Locked lock(serial::classic_mutex());
    // Reopening releases the earlier port first, so it never stays held out of reach.
    serial::close_default_port();

    serial::Port* port = serial::Port::open(port_name);
    if (port == nullptr) {
        serial::describe_open_failure(api::classic_error_text, port_name, "");
        return false;
    }
    // From here on the port stays open whatever the result; CloseCommPort releases it.
    serial::set_default_port(port);
    if (!port->configure()) {
        if (transport::failure_detail() != nullptr) {  // a network server's own account
            serial::describe_open_failure(api::classic_error_text, port_name,
                                          "the line settings were refused: ");
        }
        return false;
    }
    return true;
}

extern "C" ZELVO_API bool ZELVO_CALL CloseCommPort(void) {
    // A classic call still running on the port (a write the device never takes) is ended first,
    // so that the close does not wait behind it.
    serial::interrupt_default_port();
    const platform::Locked lock(serial::classic_mutex());
    return serial::close_default_port();
}
