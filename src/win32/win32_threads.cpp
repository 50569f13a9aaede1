#include <windows.h>

#include <cstdlib>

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
    auto* calls = static_cast<Call*>(std::calloc(count, sizeof(Call)));
    auto* threads = static_cast<HANDLE*>(std::calloc(count, sizeof(HANDLE)));
    for (std::size_t i = 1; i < count && calls != nullptr && threads != nullptr; ++i) {
        calls[i] = {task, args[i]};
        threads[i] = CreateThread(nullptr, 0, run_call, &calls[i], 0, nullptr);
    }
    task(args[0]);
    for (std::size_t i = 1; i < count; ++i) {
        if (threads != nullptr && threads[i] != nullptr) {
            WaitForSingleObject(threads[i], INFINITE);
            CloseHandle(threads[i]);
        } else {
            task(args[i]);
        }
    }
    std::free(threads);
    std::free(calls);
}

}  // namespace zelvo::platform
