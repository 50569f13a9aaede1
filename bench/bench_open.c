/* What opening a port costs, one line of microseconds per open.
 *   bench_open zelvo PORT N    ZelvoOpen + ZelvoClose of PORT, N times
 *   bench_open plain PORT N    the least an exclusive open does by hand: open, flock,
 *                              TIOCEXCL, tcsetattr to 9600 8N1 raw, close
 *   bench_open scale N         N new pseudo-terminals opened with ZelvoOpen one after another,
 *                              every earlier one still open: one line "i,us" per open
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "ZelvoDll.h"

static int64_t now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static int plain_open(const char* path) {
    const int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
        return -1;
    }
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0) {
        return -1;
    }
    cfmakeraw(&tio);
    cfsetspeed(&tio, B9600);
    tio.c_cflag |= CLOCAL | CREAD;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        return -1;
    }
    ioctl(fd, TIOCNXCL);
    close(fd);
    return 0;
}

/* A new pseudo-terminal whose slave path goes into path; its master stays open. */
static int new_pty(char* path, size_t size) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, path, size) != 0) {
        return -1;
    }
    return master;
}

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "scale") == 0) {
        const long n = atol(argv[2]);
        ZelvoPort** ports = calloc(n > 0 ? (size_t)n : 1, sizeof *ports);
        if (ports == NULL) {
            return 3;
        }
        int result = 0;
        long opened = 0;
        for (; opened < n; ++opened) {
            char path[64];
            if (new_pty(path, sizeof path) < 0) {
                perror("pty");
                result = 3;
                break;
            }
            const int64_t t0 = now_ns();
            ports[opened] = ZelvoOpen(path);
            const int64_t t1 = now_ns();
            if (ports[opened] == NULL) {
                fprintf(stderr, "%s\n", ZelvoErrorText(NULL));
                result = 3;
                break;
            }
            printf("%ld,%.1f\n", opened, (double)(t1 - t0) / 1000.0);
        }
        /* Closed, not left to the exit: a port left open leaves its lock files behind. */
        for (long i = 0; i < opened; ++i) {
            ZelvoClose(ports[i]);
        }
        free(ports);
        return result;
    }
    if (argc != 4) {
        fprintf(stderr, "usage: bench_open zelvo|plain PORT N | bench_open scale N\n");
        return 2;
    }
    const long n = atol(argv[3]);
    const int zelvo = strcmp(argv[1], "zelvo") == 0;
    for (long i = 0; i < n; ++i) {
        const int64_t t0 = now_ns();
        int ok;
        if (zelvo) {
            ZelvoPort* port = ZelvoOpen(argv[2]);
            ok = port != NULL && ZelvoClose(port);
        } else {
            ok = plain_open(argv[2]) == 0;
        }
        const int64_t t1 = now_ns();
        if (!ok) {
            fprintf(stderr, "open of %s failed\n", argv[2]);
            return 3;
        }
        printf("%.1f\n", (double)(t1 - t0) / 1000.0);
    }
    return 0;
}
