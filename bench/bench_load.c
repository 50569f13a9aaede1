/* The benchmark's load-time probe: how long a fresh process takes to load a library, as a host
 * that loads it at run time does.
 *   bench_load LIBRARY     prints the nanoseconds dlopen(RTLD_NOW) took */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

static int64_t now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: bench_load LIBRARY\n");
        return 2;
    }
    const int64_t t0 = now_ns();
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    const int64_t t1 = now_ns();
    if (library == NULL) {
        fprintf(stderr, "bench_load: %s\n", dlerror());
        return 1;
    }
    printf("%lld\n", (long long)(t1 - t0));
    dlclose(library);
    return 0;
}
