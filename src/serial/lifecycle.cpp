// Opening and closing the port, and the load check `test`.
#include "ZelvoDll.h"
#include "common/error_text.h"
#include "serial/port_state.h"

using namespace zelvo;

extern "C" ZELVO_API bool ZELVO_CALL OpenCommPort(const char* port_name) {
    if (port_name == nullptr) {
        set_error_text("port name is null");
        return false;
    }
    // Reopening releases the earlier port first, so it never stays held out of reach.
    serial::close_current_port();

    const platform::PortHandle port = platform::open_exclusive(port_name);
    serial::set_current_port(port);
    if (port == platform::kClosedPort) {
        return false;
    }
    // From here on the port stays open whatever the result; CloseCommPort releases it.
    if (!platform::apply_line_settings(port)) {
        return false;
    }
    return platform::apply_timeouts(port);
}

extern "C" ZELVO_API bool ZELVO_CALL CloseCommPort(void) {
    return serial::close_current_port();
}

extern "C" ZELVO_API int32_t ZELVO_CALL test(void) {
    return 3;
}
