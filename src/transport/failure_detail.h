// Why the latest open or configure on this thread failed, in the transport's own words, where
// the system's error says too little ("the server said: Port already in use", "the server set
// the baud rate to 115200, not 9600"). Per thread.
#pragma once

#include "platform/printf_format.h"

namespace zelvo::transport {

// The detail, or null when there is nothing to add.
const char* failure_detail();
void clear_failure_detail();
// Records a detail, printf-style; errno is left as it was. The caller names the step that
// failed before it ("the line settings were refused: ").
void set_failure_detail(const char* format, ...) ZELVO_PRINTF_FORMAT(1, 2);
// Records a detail that is the whole reason ("the server refused the port: Port already in
// use", "in use by pid 4242 (zelvo)"): no step is named before it, since the failure was not
// the step's.
void set_whole_failure_reason(const char* format, ...) ZELVO_PRINTF_FORMAT(1, 2);
// Whether the detail recorded is a whole reason.
bool failure_detail_is_whole();

}  // namespace zelvo::transport
