// Tasks run at the same time, for exchanges on ports that cannot be waited on together.
#pragma once

#include <cstddef>

namespace zelvo::platform {

// Runs task(args[i]) for every i at once, the first on the calling thread and each other on a
// worker thread of its own, and returns when all have returned. Workers are kept for later
// calls; one idle for 2 s ends, and none outlives the library. A task no worker could be
// started for runs on the calling thread afterwards.
void run_together(void (*task)(void*), void* const* args, std::size_t count);

}  // namespace zelvo::platform
