// A text that says why a call was refused or failed.
#pragma once

#include "platform/mutex.h"
#include "platform/printf_format.h"

namespace zelvo {

class ErrorText {
  public:
    // Records a reason, printf-style, cut to fit. Leaves errno (and on Windows the last-error
    // value) as they were, so a failing system call's error survives its description.
    // A text cut to fit never ends inside a UTF-8 character.
    void set(const char* format, ...) ZELVO_PRINTF_FORMAT(2, 3);
    // Records prefix, name, suffix; a name too long to fit is shortened (at a character
    // boundary, ending in "...") so that the suffix, which carries the reason, stays whole.
    void set_naming(const char* prefix, const char* name, const char* suffix);
    // The text itself: for a text that only its own thread writes (the per-thread ones).
    const char* text() const { return text_; }
    // A copy of the text, whole, while another thread may be setting it.
    void copy_to(ErrorText& out) const;

  private:
    mutable platform::Mutex mutex_;  // between set() and copy_to() on different threads
    char text_[384] = "";            // room for a name and a reason with its advice
};

}  // namespace zelvo
