// POSIX backend: errno values and their texts, the process id, and the fork() hook.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/system.h"

namespace zelvo::platform {
namespace {

std::atomic<void (*)()> g_fork_child_handler{nullptr};
pthread_once_t g_fork_registration = PTHREAD_ONCE_INIT;

void run_fork_child_handler() {
    if (const auto handler = g_fork_child_handler.load(std::memory_order_relaxed)) {
        handler();
    }
}

void register_fork_child_handler() {
    (void)::pthread_atfork(nullptr, nullptr, run_fork_child_handler);
}

}  // namespace

int last_system_error() {
    return errno;
}

void set_invalid_name_error() {
    errno = EINVAL;
}

void set_not_found_error() {
    errno = ENOENT;
}

void set_ambiguous_name_error() {
    errno = ENOTUNIQ;
}

void describe_system_error(int error, char* out, unsigned size) {
    const int saved = errno;
    std::snprintf(out, size, "%s", std::strerror(error));
    errno = saved;
}

int not_a_serial_device_error() {
    return ENOTTY;
}

int cancelled_error() {
    return ECANCELED;
}

void set_system_error(int error) {
    errno = error;
}

long current_process_id() {
    return static_cast<long>(::getpid());
}

void call_in_fork_child(void (*handler)()) {
    g_fork_child_handler.store(handler, std::memory_order_relaxed);
    (void)::pthread_once(&g_fork_registration, register_fork_child_handler);
}

}  // namespace zelvo::platform
