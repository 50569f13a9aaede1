// Asks the processor to start loading memory that is about to be used. A fleet's call reaches
// each port once a round, long after the port's lines left this core's caches (and often from
// another core), so its loops over ports load the next ports' lines while the current one's
// system call runs, rather than stalling on each in turn.
#pragma once

namespace zelvo::platform {

// The cache line at address, to be written.
inline void prefetch_for_write(const void* address) {
    __builtin_prefetch(address, 1, 3);
}

// The cache line at address, to be read.
inline void prefetch_for_read(const void* address) {
    __builtin_prefetch(address, 0, 3);
}

}  // namespace zelvo::platform
