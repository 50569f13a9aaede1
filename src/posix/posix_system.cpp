// POSIX backend: the process id, and the fork() hook.
#include <pthread.h>
#include <unistd.h>

#include <atomic>

#include "platform/hot_path.h"
#include "platform/system.h"
#include "posix/glibc_baseline.h"

namespace zelvo::platform {
namespace {

std::atomic<void (*)()> g_fork_child_handler{nullptr};
pthread_once_t g_fork_registration = PTHREAD_ONCE_INIT;
std::atomic<unsigned long> g_fork_generation{0};

// Runs in the child, on the thread that forked. The generation goes up first, so the handler
// already sees the new value.
void run_fork_child_handler() {
    g_fork_generation.fetch_add(1, std::memory_order_relaxed);
    if (const auto handler = g_fork_child_handler.load(std::memory_order_relaxed)) {
        handler();
    }
}

void register_fork_child_handler() {
    (void)::pthread_atfork(nullptr, nullptr, run_fork_child_handler);
}

}  // namespace

ZELVO_HOT_PATH unsigned long fork_generation() {
    return g_fork_generation.load(std::memory_order_relaxed);
}

long current_process_id() {
    return static_cast<long>(::getpid());
}

// The handler is stored before the hook is registered, so a fork right after finds it. A later
// call replaces the handler, while pthread_once keeps a single hook and so one generation step per
// fork.
void call_in_fork_child(void (*handler)()) {
    g_fork_child_handler.store(handler, std::memory_order_relaxed);
    (void)::pthread_once(&g_fork_registration, register_fork_child_handler);
}

}  // namespace zelvo::platform
