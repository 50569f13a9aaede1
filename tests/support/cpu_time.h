// The CPU time this process has used so far, user and system, in milliseconds: for the checks
// that a wait sleeps rather than spins.
#pragma once

#include <sys/resource.h>

namespace zelvo::tests {

inline double process_cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

}  // namespace zelvo::tests
