// POSIX backend: the threads that run tasks together are kept across calls, so that a host
// that exchanges with many ports every round does not start threads for every call (starting
// them took milliseconds on a busy machine, and each one's end shot down its stack's pages on
// every CPU). A worker waits for its next task under the pool's lock; one idle for kIdleSeconds
// ends and is joined later. Every worker stays joinable: when the library is unloaded (or the
// process exits) its destructor ends the idle workers and joins them, so no worker is left
// inside code that is about to be unmapped. In the child of a fork() no worker exists: the
// pool starts empty there.
#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/threads.h"
#include "posix/glibc_baseline.h"

namespace zelvo::platform {
namespace {

constexpr time_t kIdleSeconds = 2;

// One call's tasks still running on workers; the last to end signals done.
struct CallState {
    std::size_t left;
    pthread_cond_t done = PTHREAD_COND_INITIALIZER;
};

struct Worker {
    pthread_t thread;
    pthread_cond_t wake;  // a task was given, or the pool is closing
    void (*task)(void*);
    void* arg;
    CallState* call;
    bool closing;
    Worker* next;  // on the idle list, or on the ended list
};

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
Worker* g_idle = nullptr;   // waiting for a task, most recently idle first
Worker* g_ended = nullptr;  // ended for idleness, still to be joined
pthread_once_t g_fork_registration = PTHREAD_ONCE_INIT;

bool leave_list(Worker** list, Worker* w) {
    for (Worker** at = list; *at != nullptr; at = &(*at)->next) {
        if (*at == w) {
            *at = w->next;
            return true;
        }
    }
    return false;
}

void* worker_main(void* self) {
    auto* w = static_cast<Worker*>(self);
    (void)::pthread_mutex_lock(&g_lock);
    for (;;) {
        // A clock step only changes how long an idle worker lingers.
        timespec until{};
        (void)::clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += kIdleSeconds;
        int waited = 0;
        while (w->task == nullptr && !w->closing && waited != ETIMEDOUT) {
            waited = ::pthread_cond_timedwait(&w->wake, &g_lock, &until);
        }
        if (w->task == nullptr) {
            // Idle too long, or closing: a worker given a task meanwhile is off the list.
            if (!w->closing && leave_list(&g_idle, w)) {
                w->next = g_ended;
                g_ended = w;
            }
            break;
        }
        void (*task)(void*) = w->task;
        w->task = nullptr;
        (void)::pthread_mutex_unlock(&g_lock);
        task(w->arg);
        (void)::pthread_mutex_lock(&g_lock);
        w->next = g_idle;
        g_idle = w;
        if (--w->call->left == 0) {
            (void)::pthread_cond_signal(&w->call->done);
        }
    }
    (void)::pthread_mutex_unlock(&g_lock);
    return nullptr;
}

// Joins every worker on the list (each ending, or told to) and frees its record.
void join_all(Worker* w) {
    while (w != nullptr) {
        Worker* next = w->next;
        (void)::pthread_join(w->thread, nullptr);
        (void)::pthread_cond_destroy(&w->wake);
        std::free(w);
        w = next;
    }
}

// The workers that ended for idleness, joined (each has left the lock already or is about to).
void join_ended() {
    (void)::pthread_mutex_lock(&g_lock);
    Worker* ended = g_ended;
    g_ended = nullptr;
    (void)::pthread_mutex_unlock(&g_lock);
    join_all(ended);
}

void free_list(Worker* w) {
    while (w != nullptr) {
        Worker* next = w->next;
        std::free(w);
        w = next;
    }
}

// The lock is held over a fork(), so the lists are whole on both sides. In the child only the
// forking thread exists: the workers' records go (their threads were the parent's).
void lock_for_fork() {
    (void)::pthread_mutex_lock(&g_lock);
}
void unlock_after_fork() {
    (void)::pthread_mutex_unlock(&g_lock);
}
void empty_in_fork_child() {
    free_list(g_idle);
    free_list(g_ended);
    g_idle = nullptr;
    g_ended = nullptr;
    (void)::pthread_mutex_unlock(&g_lock);
}
void register_fork_handlers() {
    (void)::pthread_atfork(lock_for_fork, unlock_after_fork, empty_in_fork_child);
}

// An idle worker given the task, or a new one; false when none could be started. call->left
// counts the task already.
bool give_task(void (*task)(void*), void* arg, CallState* call) {
    (void)::pthread_mutex_lock(&g_lock);
    Worker* w = g_idle;
    if (w != nullptr) {
        g_idle = w->next;
        w->task = task;
        w->arg = arg;
        w->call = call;
        (void)::pthread_mutex_unlock(&g_lock);
        // Signalled after the unlock, so that the worker does not wake only to wait for the
        // lock. Its record stays: a worker with a task never ends.
        (void)::pthread_cond_signal(&w->wake);
        return true;
    }
    (void)::pthread_mutex_unlock(&g_lock);
    w = static_cast<Worker*>(std::calloc(1, sizeof(Worker)));
    if (w == nullptr) {
        return false;
    }
    w->wake = PTHREAD_COND_INITIALIZER;
    w->task = task;
    w->arg = arg;
    w->call = call;
    if (::pthread_create(&w->thread, nullptr, worker_main, w) != 0) {
        std::free(w);
        return false;
    }
    return true;
}

// Runs when the library is unloaded and at the process's exit: the idle workers end and are
// joined. A worker still running a task belongs to a call in progress, which an unload must not
// overlap; at exit the process ends it.
__attribute__((destructor)) void close_pool() {
    join_ended();
    (void)::pthread_mutex_lock(&g_lock);
    Worker* idle = g_idle;
    g_idle = nullptr;
    for (Worker* w = idle; w != nullptr; w = w->next) {
        w->closing = true;
        (void)::pthread_cond_signal(&w->wake);
    }
    (void)::pthread_mutex_unlock(&g_lock);
    join_all(idle);
}

}  // namespace

void run_together(void (*task)(void*), void* const* args, std::size_t count) {
    if (count == 0) {
        return;
    }
    (void)::pthread_once(&g_fork_registration, register_fork_handlers);
    join_ended();
    CallState call{count - 1};
    // The tasks no worker could take run here, after the first, one after another; they are
    // taken off the count (which stays above zero until the workers' tasks have ended).
    std::size_t here_from = count;
    for (std::size_t i = 1; i < count; ++i) {
        if (!give_task(task, args[i], &call)) {
            here_from = i;
            (void)::pthread_mutex_lock(&g_lock);
            call.left -= count - i;
            (void)::pthread_mutex_unlock(&g_lock);
            break;
        }
    }
    task(args[0]);
    for (std::size_t i = here_from; i < count; ++i) {
        task(args[i]);
    }
    (void)::pthread_mutex_lock(&g_lock);
    while (call.left != 0) {
        (void)::pthread_cond_wait(&call.done, &g_lock);
    }
    (void)::pthread_mutex_unlock(&g_lock);
    (void)::pthread_cond_destroy(&call.done);
}

}  // namespace zelvo::platform
