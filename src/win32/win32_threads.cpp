// Win32 backend: the threads that run tasks together are kept across calls, so that a host
// that exchanges with its serial ports every round does not start a thread per port per call.
// A worker waits on its own event for its next task; one idle for kIdleMs ends. Each worker
// holds a reference on this library and ends through FreeLibraryAndExitThread, so the library
// is never unloaded under a worker that still runs its code.
#include <windows.h>

#include <cstdlib>

#include "platform/threads.h"

namespace zelvo::platform {
namespace {

constexpr DWORD kIdleMs = 2000;

// One call's tasks still running on workers; the last to end sets done.
struct CallState {
    volatile LONG left;
    HANDLE done;
};

struct Worker {
    HANDLE wake;  // auto-reset: a task was given
    HMODULE library;
    void (*task)(void*);
    void* arg;
    CallState* call;
    Worker* next_idle;
};

SRWLOCK g_lock = SRWLOCK_INIT;
Worker* g_idle = nullptr;  // workers waiting for a task, most recently idle first

// Takes w off the idle list under g_lock; false when a caller took it first.
bool leave_idle_list(Worker* w) {
    for (Worker** at = &g_idle; *at != nullptr; at = &(*at)->next_idle) {
        if (*at == w) {
            *at = w->next_idle;
            return true;
        }
    }
    return false;
}

DWORD WINAPI worker_main(void* self) {
    auto* w = static_cast<Worker*>(self);
    for (;;) {
        if (WaitForSingleObject(w->wake, kIdleMs) == WAIT_TIMEOUT) {
            AcquireSRWLockExclusive(&g_lock);
            const bool leaving = leave_idle_list(w);
            ReleaseSRWLockExclusive(&g_lock);
            if (leaving) {
                const HMODULE library = w->library;
                CloseHandle(w->wake);
                std::free(w);
                FreeLibraryAndExitThread(library, 0);
            }
            WaitForSingleObject(w->wake, INFINITE);  // taken just now: its task is coming
        }
        w->task(w->arg);
        CallState* call = w->call;
        AcquireSRWLockExclusive(&g_lock);
        w->next_idle = g_idle;
        g_idle = w;
        ReleaseSRWLockExclusive(&g_lock);
        if (InterlockedDecrement(&call->left) == 0) {
            SetEvent(call->done);  // the caller may return from here on: call is not used again
        }
    }
}

// An idle worker, or a new one; null when none could be started.
Worker* take_worker() {
    AcquireSRWLockExclusive(&g_lock);
    Worker* w = g_idle;
    if (w != nullptr) {
        g_idle = w->next_idle;
    }
    ReleaseSRWLockExclusive(&g_lock);
    if (w != nullptr) {
        return w;
    }
    w = static_cast<Worker*>(std::calloc(1, sizeof(Worker)));
    if (w == nullptr) {
        return nullptr;
    }
    w->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (w->wake != nullptr &&
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                           reinterpret_cast<LPCWSTR>(&worker_main), &w->library)) {
        HANDLE thread = CreateThread(nullptr, 0, worker_main, w, 0, nullptr);
        if (thread != nullptr) {
            CloseHandle(thread);
            return w;
        }
        FreeLibrary(w->library);
    }
    if (w->wake != nullptr) {
        CloseHandle(w->wake);
    }
    std::free(w);
    return nullptr;
}

}  // namespace

void run_together(void (*task)(void*), void* const* args, std::size_t count) {
    if (count == 0) {
        return;
    }
    CallState call{1, count > 1 ? CreateEventW(nullptr, TRUE, FALSE, nullptr) : nullptr};
    // The tasks no worker could take run here, after the first, one after another.
    std::size_t here_from = count;
    for (std::size_t i = 1; i < count && call.done != nullptr; ++i) {
        Worker* w = take_worker();
        if (w == nullptr) {
            here_from = i;
            break;
        }
        InterlockedIncrement(&call.left);
        w->task = task;
        w->arg = args[i];
        w->call = &call;
        SetEvent(w->wake);
    }
    if (call.done == nullptr) {
        here_from = 1;
    }
    task(args[0]);
    for (std::size_t i = here_from; i < count; ++i) {
        task(args[i]);
    }
    if (call.done != nullptr) {
        if (InterlockedDecrement(&call.left) != 0) {
            WaitForSingleObject(call.done, INFINITE);
        }
        CloseHandle(call.done);
    }
}

}  // namespace zelvo::platform
