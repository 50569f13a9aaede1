/* The C clients' clocks for one exchange: the monotonic wall clock and the process's CPU time in
 * nanoseconds, and its wake-ups. */
#ifndef ZELVO_BENCH_EXCHANGE_CLOCK_H
#define ZELVO_BENCH_EXCHANGE_CLOCK_H

#include <stdint.h>
#include <sys/resource.h>
#include <time.h>

static inline int64_t now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static inline int64_t cpu_ns(void) {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return ((int64_t)u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000000 +
           ((int64_t)u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1000;
}

/* Voluntary context switches: each is the process going to sleep and being woken again. */
static inline long wakes(void) {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw;
}

#endif
