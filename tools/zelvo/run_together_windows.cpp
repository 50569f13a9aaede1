// Windows threads directly: this toolchain's C++ library has no std::thread.
#include <windows.h>

#include <vector>

#include "run_together.h"

namespace zelvo::cli {
namespace {

struct Job {
    // Borrowed, not copied: run_together keeps the reference valid by waiting for its threads
    // before it returns.
    const std::function<void(std::size_t)>* job;
    std::size_t index;
};

DWORD WINAPI run_job(void* argument) {
    const Job* job = static_cast<const Job*>(argument);
    (*job->job)(job->index);
    return 0;
}

}  // namespace

void run_together(std::size_t count, const std::function<void(std::size_t)>& job) {
    // Sized in full before the first thread starts: each thread holds a pointer to its entry,
    // which a reallocation would leave dangling.
    std::vector<Job> jobs(count);
    std::vector<HANDLE> threads;
    for (std::size_t i = 0; i < count; ++i) {
        jobs[i] = {&job, i};
        HANDLE thread = CreateThread(nullptr, 0, run_job, &jobs[i], 0, nullptr);
        if (thread == nullptr) {
            job(i);
        } else {
            threads.push_back(thread);
        }
    }
    for (HANDLE thread : threads) {
        // Waiting on one handle at a time avoids the 64-handle limit of WaitForMultipleObjects.
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
}

}  // namespace zelvo::cli
