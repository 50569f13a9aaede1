/* Benchmark-only LD_PRELOAD: a pseudo-terminal has no modem lines, and libserialport refuses to
 * open a port whose modem-line ioctls fail. This answers them as a quiet serial line would;
 * every other ioctl goes to the real one. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdarg.h>
#include <sys/ioctl.h>

int ioctl(int fd, unsigned long request, ...) {
    static int (*real_ioctl)(int, unsigned long, ...);
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    switch (request) {
        case TIOCMGET:
            *(int*)argument = TIOCM_DSR | TIOCM_CTS | TIOCM_CD;
            return 0;
        case TIOCMSET:
        case TIOCMBIS:
        case TIOCMBIC:
            return 0;
        default:
            if (real_ioctl == 0) {
                real_ioctl = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
            }
            return real_ioctl(fd, request, argument);
    }
}
