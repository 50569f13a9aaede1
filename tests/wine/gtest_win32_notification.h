// GoogleTest's Notification (used by its own thread helpers) for mingw-w64's win32 thread model,
// which has no std::mutex: a manual-reset event. Given to GoogleTest's sources and users with
// -include, before its headers, which then leave theirs out.
#pragma once

#define GTEST_HAS_NOTIFICATION_ 1

// The event calls alone: windows.h here would come before a user's winsock2.h.
#include <windef.h>
// (after windef.h, which it needs)
#include <winbase.h>

namespace testing::internal {

class Notification {
  public:
    Notification() : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~Notification() { CloseHandle(event_); }
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;

    void Notify() { SetEvent(event_); }
    void WaitForNotification() { WaitForSingleObject(event_, INFINITE); }

  private:
    HANDLE event_;
};

}  // namespace testing::internal
