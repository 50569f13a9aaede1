// Linux backend: wake-ups as eventfds, kept in a pool once made, and a terminal port's wake
// descriptor (an eventfd too).
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/error_values.h"
#include "platform/heap_object.h"
#include "platform/hot_path.h"
#include "platform/system.h"
#include "platform/wake.h"
#include "platform/wake_pool.h"
#include "posix/wake_descriptor.h"

namespace zelvo::platform {

struct Wake {
    Wake(int descriptor, unsigned long generation) : fd(descriptor), owner(generation) {}

    const int fd;
    // The fork generation that made it: a child of fork() shares the parent's eventfd.
    const unsigned long owner;
    // Set by a signal, so that a wake-up nobody signalled (nearly every transfer's) is given
    // back without a read.
    std::atomic<bool> signalled{false};
    Wake* next = nullptr;
};

namespace {

WakePool<Wake> g_pool;

void free_wake(Wake* wake) {
    ::close(wake->fd);
    delete_object(wake);
}

}  // namespace

ZELVO_HOT_PATH Wake* take_wake() {
    const unsigned long self = fork_generation();
    // A wake-up inherited through fork() is the parent's too: never shared, only closed here.
    if (Wake* found = g_pool.take([self](const Wake* w) { return w->owner == self; }, free_wake)) {
        return found;
    }
    const SavedSystemError kept;  // a transfer without a wake-up is no failure
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        return nullptr;
    }
    Wake* wake = new_object<Wake>(fd, self);
    if (wake == nullptr) {
        ::close(fd);
    }
    return wake;
}

void signal_wake(Wake* wake) {
    const int saved = errno;  // write() and errno only: safe in a signal handler
    const std::uint64_t one = 1;
    wake->signalled.store(true);  // before the write: a quiet that sees the write reads it
    (void)!::write(wake->fd, &one, sizeof one);
    errno = saved;
}

void quiet_wake(Wake* wake) {
    if (!wake->signalled.exchange(false)) {
        return;  // never signalled since the last quiet: nothing to read
    }
    const SavedSystemError kept;
    std::uint64_t count = 0;
    (void)!::read(wake->fd, &count, sizeof count);  // non-blocking: nothing there is fine
}

ZELVO_HOT_PATH void give_back_wake(Wake* wake) {
    quiet_wake(wake);
    g_pool.give_back(wake);
}

ZELVO_HOT_PATH WaitHandle wake_handle(const Wake* wake) {
    return wake->fd;
}

ZELVO_HOT_PATH bool wake_serves_many_waits() {
    return true;
}

void reset_wakes_in_fork_child() {
    g_pool.reset_in_fork_child();
}

// When the library is unloaded (or the process exits) the kept descriptors are closed; a wake-up
// still taken belongs to a call in progress, which an unload must not have.
__attribute__((destructor)) void close_wake_pool() {
    const unsigned long self = fork_generation();
    g_pool.empty([self](Wake* wake) {
        if (wake->owner == self) {
            free_wake(wake);
        }
    });
}

int open_wake_descriptor() {
    return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void signal_wake_descriptor(int fd) {
    const SavedSystemError kept;
    const std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}

void drain_wake_descriptor(int fd) {
    const SavedSystemError kept;
    std::uint64_t count = 0;
    (void)!::read(fd, &count, sizeof count);
}

}  // namespace zelvo::platform
