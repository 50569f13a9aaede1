#include "common/error_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "ZelvoDll.h"
#include "common/saved_system_error.h"

namespace zelvo {
namespace {

// Per thread: a host that calls from several threads reads the reason for its own thread's
// latest refusal, which another thread's call cannot overwrite in between.
thread_local ErrorText t_classic_error_text;
thread_local ErrorText t_open_error_text;

}  // namespace

void ErrorText::set(const char* format, ...) {
    const SavedSystemError saved;
    va_list args;
    va_start(args, format);
    std::vsnprintf(text_, sizeof text_, format, args);
    va_end(args);
}

ErrorText& classic_error_text() {
    return t_classic_error_text;
}

ErrorText& open_error_text() {
    return t_open_error_text;
}

void describe_system_error(int error, char* out, unsigned size) {
    const SavedSystemError saved;
#if defined(_WIN32)
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(error), 0, out, size, nullptr);
    if (n == 0) {
        std::snprintf(out, size, "system error %d", error);
    }
    // FormatMessage ends its text with CR LF.
    for (DWORD i = n; i > 0 && (out[i - 1] == '\r' || out[i - 1] == '\n' || out[i - 1] == '.');
         --i) {
        out[i - 1] = '\0';
    }
#else
    const char* text = std::strerror(error);
    std::snprintf(out, size, "%s", text);
#endif
}

}  // namespace zelvo

extern "C" ZELVO_API const char* ZELVO_CALL GetErrorText(void) {
    return zelvo::classic_error_text().text();
}
