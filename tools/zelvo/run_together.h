// Several blocking jobs at once, one thread each: `zelvo find` asks every port in parallel, so
// that probing N ports takes one read window, not N.
#pragma once

#include <cstddef>
#include <functional>

namespace zelvo::cli {

// Runs job(0) ... job(count - 1), each on a thread of its own, and returns when all have ended.
// A job that cannot get a thread runs on the caller's. Jobs must not throw.
void run_together(std::size_t count, const std::function<void(std::size_t)>& job);

}  // namespace zelvo::cli
