// The classic exports' account of the latest call: why it was refused, how its window ended.
#include "ZelvoDll.h"
#include "api/call_texts.h"
#include "serial/default_port.h"

using namespace zelvo;

extern "C" ZELVO_API const char* ZELVO_CALL GetErrorText(void) {
    return api::classic_error_text().text();
}

extern "C" ZELVO_API int32_t ZELVO_CALL LastReadEnd(int32_t* system_error) {
    const platform::Locked lock(serial::classic_mutex());
    const serial::Port* port = serial::default_port();
    if (system_error != nullptr) {
        *system_error = port != nullptr ? port->last_error() : 0;
    }
    return static_cast<int32_t>(port != nullptr ? port->last_end() : serial::ReadEnd::none);
}
