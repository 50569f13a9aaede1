#include "common/error_text.h"

#include <cstdarg>
#include <cstdio>

#include "ZelvoDll.h"

namespace zelvo {
namespace {

// Library-wide like the port: the host calls from one thread at a time.
char g_error_text[256] = "";

}  // namespace

void set_error_text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(g_error_text, sizeof g_error_text, format, args);
    va_end(args);
}

const char* error_text() {
    return g_error_text;
}

}  // namespace zelvo

extern "C" ZELVO_API const char* ZELVO_CALL GetErrorText(void) {
    return zelvo::error_text();
}
