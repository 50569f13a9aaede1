/* What one wake-up at a timeout costs on this machine: the CPU of an epoll wait on nothing that
 * times out after 1 ms, taken N times. A shared wait pays one at the gap end of each of its passes
 * that read bytes (the windows' ends), where a client that does not time its windows sleeps once.
 *   bench_timed_wake [N]
 * Prints one line: timed_wake,MICROSECONDS_OF_CPU_PER_WAKE */
#include <stdio.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>

static double cpu_us(void) {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
           (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

int main(int argc, char** argv) {
    const long n = argc > 1 ? atol(argv[1]) : 2000;
    const int epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    if (n <= 0 || epoll_fd < 0) {
        fprintf(stderr, "usage: bench_timed_wake [N]\n");
        return 2;
    }
    struct epoll_event events[1];
    const double start = cpu_us();
    for (long i = 0; i < n; ++i) {
        if (epoll_wait(epoll_fd, events, 1, 1) < 0) {
            perror("epoll_wait");
            return 1;
        }
    }
    printf("timed_wake,%.2f\n", (cpu_us() - start) / (double)n);
    close(epoll_fd);
    return 0;
}
