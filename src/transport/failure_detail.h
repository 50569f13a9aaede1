// Why the latest open or configure on this thread failed, in the transport's own words, where
// the system's error says too little ("the server said: Port already in use", "the server set
// the baud rate to 115200, not 9600"). Per thread.
#pragma once

namespace zelvo::transport {

// The detail, or null when there is nothing to add.
const char* failure_detail();
void clear_failure_detail();
// Records a detail, printf-style; errno is left as it was.
void set_failure_detail(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace zelvo::transport
