// POSIX backend: wake-ups as eventfds, kept in a pool once made.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/error_values.h"
#include "platform/heap_object.h"
#include "platform/mutex.h"
#include "platform/system.h"
#include "platform/wake.h"

namespace zelvo::platform {

struct Wake {
    int fd;
    long owner;  // the process that made it: a child of fork() shares the parent's eventfd
    Wake* next = nullptr;
};

namespace {

Mutex g_pool_lock;
Wake* g_free = nullptr;  // under g_pool_lock

void free_wake(Wake* wake) {
    ::close(wake->fd);
    delete_object(wake);
}

}  // namespace

Wake* take_wake() {
    const long self = current_process_id();
    {
        const Locked lock(g_pool_lock);
        while (g_free != nullptr) {
            Wake* wake = g_free;
            g_free = wake->next;
            if (wake->owner == self) {
                wake->next = nullptr;
                return wake;
            }
            free_wake(wake);  // the parent's, inherited through fork(): never shared
        }
    }
    const SavedSystemError kept;  // a transfer without a wake-up is no failure
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        return nullptr;
    }
    Wake* wake = new_object<Wake>(Wake{fd, self});
    if (wake == nullptr) {
        ::close(fd);
    }
    return wake;
}

void signal_wake(Wake* wake) {
    const int saved = errno;  // write() and errno only: safe in a signal handler
    const std::uint64_t one = 1;
    (void)!::write(wake->fd, &one, sizeof one);
    errno = saved;
}

void quiet_wake(Wake* wake) {
    const SavedSystemError kept;
    std::uint64_t count = 0;
    (void)!::read(wake->fd, &count, sizeof count);  // non-blocking: nothing there is fine
}

void give_back_wake(Wake* wake) {
    quiet_wake(wake);
    const Locked lock(g_pool_lock);
    wake->next = g_free;
    g_free = wake;
}

WaitHandle wake_handle(const Wake* wake) {
    return wake->fd;
}

void reset_wakes_in_fork_child() {
    g_pool_lock.reset_in_fork_child();
}

// When the library is unloaded (or the process exits) the pool's descriptors are closed; a wake
// still taken belongs to a call in progress, which an unload must not have.
__attribute__((destructor)) void close_wake_pool() {
    const Locked lock(g_pool_lock);
    while (g_free != nullptr) {
        Wake* wake = g_free;
        g_free = wake->next;
        if (wake->owner == current_process_id()) {
            free_wake(wake);
        }
    }
}

}  // namespace zelvo::platform
