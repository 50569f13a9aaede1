/* The single-port benchmark's floor: the same exchange with no library in between. It opens the
 * terminal, sets 9600 8N1 raw with termios, then for each exchange writes the frame, waits for
 * it to leave (tcdrain, as every client's write does) and reads the window with ppoll and read:
 * until 100 ms pass after the latest byte, 1324 ms after the window began, or 1024 bytes.
 *   bench_bare PORT N [--drain]
 * One CSV line per exchange, as the other clients print: start_ns,end_ns,cpu_ns,bytes,wakes. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "exchange_clock.h"

static int window(int fd, char* buffer, int capacity) {
    const int64_t total_end = now_ns() + 1324 * 1000000LL;
    int64_t end = total_end;
    int got = 0;
    while (got < capacity) {
        const int64_t left = end - now_ns();
        if (left <= 0) {
            break;
        }
        struct timespec timeout = {left / 1000000000, left % 1000000000};
        struct pollfd p = {fd, POLLIN, 0};
        const int ready = ppoll(&p, 1, &timeout, NULL);
        if (ready < 0) {
            return -1;
        }
        if (ready == 0) {
            continue; /* the loop's clock decides whether the deadline has passed */
        }
        const ssize_t n = read(fd, buffer + got, (size_t)(capacity - got));
        if (n <= 0) {
            return -1;
        }
        got += (int)n;
        const int64_t gap_end = now_ns() + 100 * 1000000LL;
        end = gap_end < total_end ? gap_end : total_end;
    }
    return got;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: bench_bare PORT N [--drain]\n");
        return 2;
    }
    const long n = atol(argv[2]);
    const int drain = argc > 3 && strcmp(argv[3], "--drain") == 0;
    const int fd = open(argv[1], O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        perror(argv[1]);
        return 3;
    }
    struct termios t;
    if (tcgetattr(fd, &t) != 0) {
        perror("tcgetattr");
        return 3;
    }
    cfmakeraw(&t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(unsigned)CRTSCTS;
    tcsetattr(fd, TCSANOW, &t);
    static const char frame[] = "\xAA\xFA\xAA\r\n";
    char buffer[1024];
    for (long i = 0; i < n; ++i) {
        const long wakes0 = wakes();
        const int64_t cpu0 = cpu_ns();
        const int64_t t0 = now_ns();
        if (write(fd, frame, 5) != 5 || tcdrain(fd) != 0) {
            perror("write");
            return 3;
        }
        const int got = window(fd, buffer, (int)sizeof buffer);
        const int64_t t1 = now_ns();
        const int64_t cpu1 = cpu_ns();
        const long wakes1 = wakes();
        printf("%lld,%lld,%lld,%d,%ld\n", (long long)t0, (long long)t1, (long long)(cpu1 - cpu0),
               got, wakes1 - wakes0);
        if (drain) {
            window(fd, buffer, (int)sizeof buffer);
        }
    }
    close(fd);
    return 0;
}
