// The oldest versions of the C library's functions that the library binds to, so that one build
// loads on glibc 2.17 (manylinux2014) and every glibc after it, whatever glibc it was built
// against: newer glibc keeps exporting these versions for the programs built long ago. A .symver
// binds the references of its own object file, so every file that calls one of these includes
// this header. Where no baseline is known (another architecture or C library, the sanitizers'
// builds, whose runtimes wrap pthread_create) the current versions are used.
#pragma once

#include <pthread.h>
#include <sys/stat.h>

#if defined(ZELVO_GLIBC_BASELINE) && defined(__GLIBC__) && defined(__x86_64__)
#define ZELVO_BIND_OLDEST(name) __asm__(".symver " #name "," #name "@GLIBC_2.2.5")
// Before 2.33, stat and fstat were inline calls of these, with the structure's version first.
extern "C" int __xstat(int version, const char* path, struct stat* out) noexcept;
extern "C" int __fxstat(int version, int fd, struct stat* out) noexcept;
ZELVO_BIND_OLDEST(__xstat);
ZELVO_BIND_OLDEST(__fxstat);
ZELVO_BIND_OLDEST(pthread_create);
ZELVO_BIND_OLDEST(pthread_join);
ZELVO_BIND_OLDEST(pthread_once);

namespace zelvo::platform {
inline constexpr int kStatVersion = 1;  // _STAT_VER_LINUX on x86_64
inline int file_status(const char* path, struct stat* out) {
    return __xstat(kStatVersion, path, out);
}
inline int descriptor_status(int fd, struct stat* out) {
    return __fxstat(kStatVersion, fd, out);
}
}  // namespace zelvo::platform
#else
namespace zelvo::platform {
inline int file_status(const char* path, struct stat* out) {
    return ::stat(path, out);
}
inline int descriptor_status(int fd, struct stat* out) {
    return ::fstat(fd, out);
}
}  // namespace zelvo::platform
#endif
