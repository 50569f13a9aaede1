// Tasks run at the same time, for exchanges on ports that cannot be waited on together.
#pragma once

#include <cstddef>

namespace zelvo::platform {

// Runs task(args[i]) for every i at once, each but the first on a thread of its own that ends
// with it, and returns when all have returned. A task whose thread could not be started runs
// on the calling thread afterwards.
void run_together(void (*task)(void*), void* const* args, std::size_t count);

}  // namespace zelvo::platform
