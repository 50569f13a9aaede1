// Keeps errno (and on Windows the last-error value) across a scope, so that the error of a failed
// system call survives the clean-up and the formatting that follow it.
#pragma once

#include <cerrno>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace zelvo::platform {

class SavedSystemError {
  public:
    SavedSystemError() : errno_(errno) {
#if defined(_WIN32)
        last_error_ = GetLastError();
#endif
    }
    ~SavedSystemError() {
        errno = errno_;
#if defined(_WIN32)
        SetLastError(last_error_);
#endif
    }
    SavedSystemError(const SavedSystemError&) = delete;
    SavedSystemError& operator=(const SavedSystemError&) = delete;

  private:
    int errno_;
#if defined(_WIN32)
    DWORD last_error_;
#endif
};

}  // namespace zelvo::platform
