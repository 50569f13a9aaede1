// Asks the processor to start loading memory that is about to be used. A fleet's call reaches
// each port once a round, long after the port's lines left this core's caches (and often from
// another core), so its loops over ports load the next ports' lines while the current one's
// system call runs, rather than stalling on each in turn.
#pragma once

#include <cstdint>

namespace zelvo::platform {

#if defined(__x86_64__) || defined(__i386__)
// Whether the processor has PREFETCHW (prefetch.cpp checks at load). Without -mprfchw the
// compiler's write hint is a plain read prefetch on x86, and some early 64-bit processors lack
// the instruction.
extern const bool kPrefetchForOwnership;
#endif

// The cache line at address, to be written: fetched for ownership where the processor can, so
// that the first write does not wait again for the other cores' copies to be invalidated.
inline void prefetch_for_write(const void* address) {
#if defined(__x86_64__) || defined(__i386__)
    if (kPrefetchForOwnership) {
        __asm__ volatile("prefetchw %0" : : "m"(*static_cast<const char*>(address)));
        return;
    }
#endif
    __builtin_prefetch(address, 1, 3);
}

// Every cache line of the bytes from begin to end (one past the last wanted), to be written.
inline void prefetch_for_write(const void* begin, const void* end) {
    constexpr std::uintptr_t kLine = 64;
    const auto last = reinterpret_cast<std::uintptr_t>(end);
    for (auto line = reinterpret_cast<std::uintptr_t>(begin) & ~(kLine - 1); line < last;
         line += kLine) {
        prefetch_for_write(reinterpret_cast<const void*>(line));
    }
}

// The first two cache lines of an object, where a class keeps what every call on it reads first
// (its vtable pointers and the fields beside them).
inline void prefetch_head_for_write(const void* object) {
    prefetch_for_write(
        object, reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(object) + 128));
}

// The cache line at address, to be read.
inline void prefetch_for_read(const void* address) {
    __builtin_prefetch(address, 0, 3);
}

}  // namespace zelvo::platform
