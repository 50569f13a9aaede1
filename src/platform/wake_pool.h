// The wake-ups a backend has made and that no transfer holds: kept under a lock for the next
// transfer, so that a process makes only as many as it ever has transfers at once.
#pragma once

#include "platform/mutex.h"

namespace zelvo::platform {

// Wake is the backend's record, with a `Wake* next` for the list.
template <typename Wake>
class WakePool {
  public:
    constexpr WakePool() = default;
    WakePool(const WakePool&) = delete;
    WakePool& operator=(const WakePool&) = delete;

    // A kept wake-up that usable(wake) accepts, or null; the others met on the way are handed
    // to discard.
    template <typename Usable, typename Discard>
    Wake* take(Usable usable, Discard discard) {
        const Locked lock(lock_);
        while (free_ != nullptr) {
            Wake* wake = free_;
            free_ = wake->next;
            wake->next = nullptr;
            if (usable(wake)) {
                return wake;
            }
            discard(wake);
        }
        return nullptr;
    }

    void give_back(Wake* wake) {
        const Locked lock(lock_);
        wake->next = free_;
        free_ = wake;
    }

    // Hands every kept wake-up to discard (the library's unload).
    template <typename Discard>
    void empty(Discard discard) {
        const Locked lock(lock_);
        while (free_ != nullptr) {
            Wake* wake = free_;
            free_ = wake->next;
            discard(wake);
        }
    }

    void reset_in_fork_child() { lock_.reset_in_fork_child(); }

  private:
    Mutex lock_;
    Wake* free_ = nullptr;
};

}  // namespace zelvo::platform
