#include <pthread.h>

#include <cstdlib>

#include "platform/threads.h"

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
    auto* calls = static_cast<Call*>(std::calloc(count, sizeof(Call)));
    auto* threads = static_cast<pthread_t*>(std::calloc(count, sizeof(pthread_t)));
    auto* started = static_cast<bool*>(std::calloc(count, sizeof(bool)));
    for (std::size_t i = 1; i < count && calls != nullptr && threads != nullptr && started; ++i) {
        calls[i] = {task, args[i]};
        started[i] = ::pthread_create(&threads[i], nullptr, run_call, &calls[i]) == 0;
    }
    task(args[0]);
    for (std::size_t i = 1; i < count; ++i) {
        if (started != nullptr && started[i]) {
            ::pthread_join(threads[i], nullptr);
        } else {
            task(args[i]);
        }
    }
    std::free(started);
    std::free(threads);
    std::free(calls);
}

}  // namespace zelvo::platform
