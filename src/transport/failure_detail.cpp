// The per-thread detail of why an open or the line settings failed, in the transport's words.
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "platform/error_values.h"
#include "platform/hot_path.h"
#include "transport/failure_detail.h"

namespace zelvo::transport {
namespace {

// Holds 199 characters and the terminator; vsnprintf cuts longer text. A zero first byte means no
// detail is recorded.
thread_local char t_failure_detail[200] = "";
thread_local bool t_whole = false;

void record(bool whole, const char* format, va_list args) {
    // Constructed before the formatting, which may change errno, so that the caller's value is the
    // one kept.
    const platform::SavedSystemError kept;
    std::vsnprintf(t_failure_detail, sizeof t_failure_detail, format, args);
    t_whole = whole;
}

}  // namespace

const char* failure_detail() {
    return t_failure_detail[0] != '\0' ? t_failure_detail : nullptr;
}

ZELVO_HOT_PATH void clear_failure_detail() {
    t_failure_detail[0] = '\0';
    t_whole = false;
}

bool failure_detail_is_whole() {
    // The flag alone is not enough: a whole reason that formatted to no text counts as no detail,
    // as in failure_detail.
    return t_whole && t_failure_detail[0] != '\0';
}

void set_failure_detail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    record(false, format, args);
    va_end(args);
}

void set_whole_failure_reason(const char* format, ...) {
    va_list args;
    va_start(args, format);
    record(true, format, args);
    va_end(args);
}

}  // namespace zelvo::transport
