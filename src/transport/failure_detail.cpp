// The per-thread detail of why an open or the line settings failed, in the transport's words.
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "transport/failure_detail.h"

namespace zelvo::transport {
namespace {

thread_local char t_failure_detail[200] = "";

}  // namespace

const char* failure_detail() {
    return t_failure_detail[0] != '\0' ? t_failure_detail : nullptr;
}

void clear_failure_detail() {
    t_failure_detail[0] = '\0';
}

void set_failure_detail(const char* format, ...) {
    const int saved = errno;
    va_list args;
    va_start(args, format);
    std::vsnprintf(t_failure_detail, sizeof t_failure_detail, format, args);
    va_end(args);
    errno = saved;
}

}  // namespace zelvo::transport
