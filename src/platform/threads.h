// Tasks run at the same time, for exchanges on ports that cannot be waited on together.
#pragma once

#include <cstddef>

namespace zelvo::platform {

// Runs task(args[i]) for every i at once, the first on the calling thread and each other on a
// thread of its own (on POSIX one that ends with it; on Windows one kept for later calls), and
// returns when all have returned. A task no thread could be started for runs on the calling
// thread afterwards.
void run_together(void (*task)(void*), void* const* args, std::size_t count);

}  // namespace zelvo::platform
