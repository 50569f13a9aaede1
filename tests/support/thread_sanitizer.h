// What a ThreadSanitizer build can follow: its deadlock detector tracks at most 64 locks held by
// one thread, and a call on more ports than one wait serves holds a lock for each.
#pragma once

#include <cstdlib>
#include <string>

namespace zelvo::tests {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
inline constexpr bool kThreadSanitizer = __has_feature(thread_sanitizer);
#else
inline constexpr bool kThreadSanitizer = false;
#endif

// Whether this is a ThreadSanitizer build with its deadlock detector on: the tests of calls on
// more than 64 ports skip, and run again under a test of their own with the detector off.
inline bool thread_sanitizer_counts_locks() {
    const char* options = std::getenv("TSAN_OPTIONS");
    return kThreadSanitizer &&
           (options == nullptr ||
            std::string(options).find("detect_deadlocks=0") == std::string::npos);
}

}  // namespace zelvo::tests
