// The CPU time this process has used so far, user and system (every thread), in milliseconds:
// for the checks that a wait sleeps rather than spins, and the benchmarks' CPU per round.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#endif

namespace zelvo::tests {

inline double process_cpu_ms() {
#if defined(_WIN32)
    FILETIME created, exited, kernel, user;  // in 100 ns units; Wine counts them in 10 ms ticks
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto ms = [](const FILETIME& t) {
        return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime) /
               10000.0;
    };
    return ms(kernel) + ms(user);
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
#endif
}

}  // namespace zelvo::tests
