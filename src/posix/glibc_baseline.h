// The oldest versions of the C library's functions that the library binds to, so that one build
// loads on glibc 2.17 (manylinux2014) and every glibc after it, whatever glibc it was built
// against: newer glibc keeps exporting these versions for the programs built long ago. A .symver
// binds the references of its own object file, so every file that calls one of these includes
// this header. Where no baseline is known (another architecture or C library, the sanitizers'
// builds, whose runtimes wrap pthread_create) the current versions are used. On 32-bit ARM the
// structure stays the 32-bit one: with 64-bit file offsets, fcntl would need glibc 2.28.
#pragma once

#include <pthread.h>
#include <sys/stat.h>

#if defined(ZELVO_GLIBC_BASELINE) && defined(__GLIBC__) && \
    (defined(__x86_64__) || defined(__aarch64__) || (defined(__arm__) && defined(__ARM_EABI__)))
// Each architecture's first glibc version, and the structure version its stat calls passed.
#if defined(__x86_64__)
#define ZELVO_BIND_OLDEST(name) __asm__(".symver " #name "," #name "@GLIBC_2.2.5")
#define ZELVO_STAT_VERSION 1  // _STAT_VER_LINUX
#elif defined(__aarch64__)
#define ZELVO_BIND_OLDEST(name) __asm__(".symver " #name "," #name "@GLIBC_2.17")
#define ZELVO_STAT_VERSION 0  // _STAT_VER_KERNEL
#else
#define ZELVO_BIND_OLDEST(name) __asm__(".symver " #name "," #name "@GLIBC_2.4")
#define ZELVO_STAT_VERSION 3  // _STAT_VER_LINUX
#endif
// Before 2.33, stat and fstat were inline calls of these, with the structure's version first.
extern "C" int __xstat(int version, const char* path, struct stat* out) noexcept;
extern "C" int __fxstat(int version, int fd, struct stat* out) noexcept;
ZELVO_BIND_OLDEST(__xstat);
ZELVO_BIND_OLDEST(__fxstat);
ZELVO_BIND_OLDEST(pthread_create);
ZELVO_BIND_OLDEST(pthread_join);
ZELVO_BIND_OLDEST(pthread_once);

namespace zelvo::platform {
inline constexpr int kStatVersion = ZELVO_STAT_VERSION;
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
