#include <windows.h>

#include "platform/owned_array.h"
#include "platform/threads.h"

namespace zelvo::platform {
namespace {

struct Call {
    void (*task)(void*);
    void* arg;
};

DWORD WINAPI run_call(void* call) {
    auto* c = static_cast<Call*>(call);
    c->task(c->arg);
    return 0;
}

}  // namespace

void run_together(void (*task)(void*), void* const* args, std::size_t count) {
    if (count == 0) {
        return;
    }
    // Without memory for the threads' records every task runs here, one after another.
    OwnedArray<Call> calls(count);
    OwnedArray<HANDLE> threads(count);
    const bool threaded = calls.allocated() && threads.allocated();
    for (std::size_t i = 1; i < count && threaded; ++i) {
        calls[i] = {task, args[i]};
        threads[i] = CreateThread(nullptr, 0, run_call, &calls[i], 0, nullptr);
    }
    task(args[0]);
    for (std::size_t i = 1; i < count; ++i) {
        if (threaded && threads[i] != nullptr) {
            WaitForSingleObject(threads[i], INFINITE);
            CloseHandle(threads[i]);
        } else {
            task(args[i]);
        }
    }
}

}  // namespace zelvo::platform
