#include <pthread.h>

#include "platform/owned_array.h"
#include "platform/threads.h"
#include "posix/glibc_baseline.h"

namespace zelvo::platform {
namespace {

struct Call {
    void (*task)(void*);
    void* arg;
};

void* run_call(void* call) {
    auto* c = static_cast<Call*>(call);
    c->task(c->arg);
    return nullptr;
}

}  // namespace

void run_together(void (*task)(void*), void* const* args, std::size_t count) {
    if (count == 0) {
        return;
    }
    // Without memory for the threads' records every task runs here, one after another.
    OwnedArray<Call> calls(count);
    OwnedArray<pthread_t> threads(count);
    OwnedArray<bool> started(count);
    const bool threaded = calls.allocated() && threads.allocated() && started.allocated();
    for (std::size_t i = 1; i < count && threaded; ++i) {
        calls[i] = {task, args[i]};
        started[i] = ::pthread_create(&threads[i], nullptr, run_call, &calls[i]) == 0;
    }
    task(args[0]);
    for (std::size_t i = 1; i < count; ++i) {
        if (threaded && started[i]) {
            ::pthread_join(threads[i], nullptr);
        } else {
            task(args[i]);
        }
    }
}

}  // namespace zelvo::platform
