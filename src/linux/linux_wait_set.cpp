// Linux backend of the wait set: epoll, so that a wait returns only the descriptors that are
// ready. Its timeout is kept to the nanosecond: by epoll_pwait2 (Linux 5.11), called by its
// number since the C library the build binds to may not have it, in one system call a wait;
// where the kernel lacks it, by waiting on the epoll descriptor itself with ppoll and then
// taking the events without waiting.
#include <poll.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/error_values.h"
#include "platform/heap_object.h"
#include "platform/hot_path.h"
#include "platform/owned_array.h"
#include "platform/wait.h"
#include "posix/posix_wait.h"

namespace zelvo::platform {

struct WaitSet {
    WaitSet(int descriptor, std::size_t tags) : epoll_fd(descriptor), handles(tags) {}

    const int epoll_fd;
    OwnedArray<int> handles;  // the descriptor under each tag, to remove it by its tag
};

namespace {

// How many events one epoll_wait takes; more stay there for the next.
constexpr std::size_t kEventsPerWait = 256;

#if defined(SYS_epoll_pwait2)
// Set once the kernel (or a filter in front of it: ENOSYS or EPERM) refused epoll_pwait2.
std::atomic<bool> g_pwait2_refused{false};
#endif

// Waits for events until the deadline in one call where the kernel can: the events, 0 at the
// deadline or on an early wake-up, -1 with errno (EINTR: interrupted).
ZELVO_HOT_PATH int wait_for_events(int epoll_fd, epoll_event* ready, int wanted, Nanos deadline) {
    const Nanos left = deadline - monotonic_now();
    if (left <= 0) {
        return ::epoll_wait(epoll_fd, ready, wanted, 0);
    }
    const timespec timeout = poll_timeout(left);
#if defined(SYS_epoll_pwait2)
    if (!g_pwait2_refused.load(std::memory_order_relaxed)) {
        const long n = ::syscall(SYS_epoll_pwait2, epoll_fd, ready, wanted, &timeout, nullptr, 0);
        if (n >= 0 || (errno != ENOSYS && errno != EPERM)) {
            return static_cast<int>(n);
        }
        g_pwait2_refused.store(true, std::memory_order_relaxed);
    }
#endif
    pollfd pfd{epoll_fd, POLLIN, 0};
    if (::ppoll(&pfd, 1, &timeout, nullptr) < 0) {
        return -1;
    }
    return ::epoll_wait(epoll_fd, ready, wanted, 0);
}

}  // namespace

WaitSet* wait_set_open(std::size_t tags) {
    const int epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd < 0) {
        return nullptr;
    }
    WaitSet* set = new_object<WaitSet>(epoll_fd, tags);
    if (set == nullptr || !set->handles.allocated()) {
        if (set != nullptr) {
            delete_object(set);
        }
        ::close(epoll_fd);
        set_out_of_memory_error();
        return nullptr;
    }
    return set;
}

namespace {

bool add_with(WaitSet& set, std::size_t tag, WaitHandle handle, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = tag;
    const int fd = static_cast<int>(handle);
    if (::epoll_ctl(set.epoll_fd, EPOLL_CTL_ADD, fd, &event) != 0) {
        return false;
    }
    set.handles[tag] = fd;
    return true;
}

}  // namespace

bool wait_set_add(WaitSet& set, std::size_t tag, WaitHandle handle) {
    return add_with(set, tag, handle, EPOLLIN);
}

ZELVO_HOT_PATH bool wait_set_add_edge(WaitSet& set, std::size_t tag, WaitHandle handle) {
    return add_with(set, tag, handle, EPOLLIN | EPOLLET);
}

ZELVO_HOT_PATH void wait_set_remove(WaitSet& set, std::size_t tag) {
    epoll_event unused{};  // kernels before 2.6.9 want an event even here
    ::epoll_ctl(set.epoll_fd, EPOLL_CTL_DEL, set.handles[tag], &unused);
}

ZELVO_HOT_PATH int wait_set_wait(WaitSet& set, WaitEvent* events, std::size_t max, Nanos deadline) {
    epoll_event ready[kEventsPerWait];
    const int wanted = static_cast<int>(max < kEventsPerWait ? max : kEventsPerWait);
    for (;;) {
        const int n = wait_for_events(set.epoll_fd, ready, wanted, deadline);
        if (n > 0) {
            for (int i = 0; i < n; ++i) {
                events[i].tag = static_cast<std::size_t>(ready[i].data.u64);
                events[i].readable = (ready[i].events & EPOLLIN) != 0;
                events[i].hung_up = !events[i].readable && ready[i].events != 0;
            }
            return n;
        }
        if (n < 0 && errno != EINTR) {
            return -1;
        }
        if (monotonic_now() >= deadline) {
            return 0;
        }
        // Timed out early or interrupted: wait again for the same deadline.
    }
}

ZELVO_HOT_PATH bool wait_set_registration_costs_a_call() {
    return true;
}

void wait_set_close(WaitSet* set) {
    const SavedSystemError kept;
    ::close(set->epoll_fd);
    delete_object(set);
}

}  // namespace zelvo::platform
