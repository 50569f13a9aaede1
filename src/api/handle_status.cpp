// The handle API's account of a port's latest call: why it failed, how its window ended.
#include "ZelvoDll.h"
#include "api/call_texts.h"
#include "api/port_call.h"

using namespace zelvo;

namespace {

// What ZelvoErrorText gives for a handle that names no open port.
constexpr char kNotAnOpenPort[] = "not an open port";

// ZelvoErrorText's copy of a port's text, per thread: it stays readable when another thread
// closes the port (and frees its text) right after.
thread_local ErrorText t_port_text;

}  // namespace

extern "C" ZELVO_API const char* ZELVO_CALL ZelvoErrorText(const ZelvoPort* handle) {
    if (handle == nullptr) {
        return api::open_error_text().text();
    }
    const serial::PortInUse in_use(handle);
    if (in_use.get() != nullptr) {
        in_use.get()->error_text().copy_to(t_port_text);
        return t_port_text.text();
    }
    const char* ended = serial::ended_call_text(handle);
    return ended != nullptr ? ended : kNotAnOpenPort;
}

extern "C" ZELVO_API int32_t ZELVO_CALL ZelvoLastReadEnd(const ZelvoPort* handle,
                                                         int32_t* system_error) {
    if (system_error != nullptr) {
        *system_error = 0;
    }
    return api::on_port(handle, ZELVO_REFUSED, [&](serial::Port& port) {
        if (system_error != nullptr) {
            *system_error = port.last_error();
        }
        return static_cast<int32_t>(port.last_end());
    });
}
