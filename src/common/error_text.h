// Texts that say why a call was refused or failed: one per port, and the classic exports' own.
#pragma once

#include "common/printf_format.h"

namespace zelvo {

class ErrorText {
  public:
    // Records a reason, printf-style, cut to fit. Leaves errno (and on Windows the last-error
    // value) as they were, so a failing system call's error survives its description.
    void set(const char* format, ...) ZELVO_PRINTF_FORMAT(2, 3);
    const char* text() const { return text_; }

  private:
    char text_[256] = "";
};

// The text GetErrorText returns: the latest refusal of a classic call made on this thread.
ErrorText& classic_error_text();

// Why the latest ZelvoOpen on this thread failed.
ErrorText& open_error_text();

// The system's description of an error number (errno, or GetLastError() on Windows).
void describe_system_error(int error, char* out, unsigned size);

}  // namespace zelvo
