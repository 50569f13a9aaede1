// The text GetErrorText returns: why the latest refused call was refused.
#pragma once

#include "common/printf_format.h"

namespace zelvo {

// Records the reason for a refusal; printf-style, cut to fit the library's fixed buffer.
void set_error_text(const char* format, ...) ZELVO_PRINTF_FORMAT(1, 2);

const char* error_text();

}  // namespace zelvo
