/* An LD_PRELOAD for hosts run against the simulator: a pseudo-terminal has no modem lines, and
 * some serial libraries refuse a port whose modem-line ioctls fail. This answers them as a quiet
 * serial line would (DSR and CTS up) and, when ZELVO_MODEM_LOG names a file, appends each change
 * to it ("BIC 6", "BIS 2", "SET 0") so a test can see which lines a process raised or dropped.
 * Every other ioctl goes to the real one. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>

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
