/* An LD_PRELOAD for hosts run against the simulator: a pseudo-terminal has no modem lines, and
 * some serial libraries refuse a port whose modem-line ioctls fail. This answers them as a quiet
 * serial line would (DSR and CTS up) and, when ZELVO_MODEM_LOG names a file, appends each change
 * to it ("BIC 6", "BIS 2", "SET 0") so a test can see which lines a process raised or dropped,
 * and each terminal the process opened ("OPEN <fd>"): on a real port every open raises DTR and
 * RTS for a moment. Every other ioctl goes to the real one. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

static void record(const char* what, int lines) {
    const char* path = getenv("ZELVO_MODEM_LOG");
    FILE* log = path ? fopen(path, "a") : NULL;
    if (log) {
        fprintf(log, "%s %d\n", what, lines);
        fclose(log);
    }
}

int ioctl(int fd, unsigned long request, ...) {
    static int (*real_ioctl)(int, unsigned long, ...);
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    switch (request) {
        case TIOCMGET:
            *(int*)argument = TIOCM_DSR | TIOCM_CTS;
            return 0;
        case TIOCMBIC:
            record("BIC", *(int*)argument);
            return 0;
        case TIOCMBIS:
            record("BIS", *(int*)argument);
            return 0;
        case TIOCMSET:
            record("SET", *(int*)argument);
            return 0;
        default:
            if (!real_ioctl) {
                real_ioctl = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
            }
            return real_ioctl(fd, request, argument);
    }
}

static int logged_open(const char* symbol, const char* path, int flags, va_list args) {
    int (*real_open)(const char*, int, ...) =
        (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, symbol);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
    const int fd = real_open(path, flags, mode);
    if (fd >= 0 && isatty(fd)) {
        record("OPEN", fd);
    }
    return fd;
}

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = logged_open("open", path, flags, args);
    va_end(args);
    return fd;
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = logged_open("open64", path, flags, args);
    va_end(args);
    return fd;
}
