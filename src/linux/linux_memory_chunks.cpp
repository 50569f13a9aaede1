// The objects' chunks from mmap, each on a boundary of its own size, so that a full one can be
// collapsed into a single transparent huge page at once (MADV_COLLAPSE, Linux 6.1 and later; an
// older kernel, or huge pages turned off, leaves it on small pages, which is no failure).
#include <sys/mman.h>

#include <cstdint>

#include "platform/memory_chunks.h"

#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25
#endif

namespace zelvo::platform {

void* map_chunk() {
    // Twice the size, then the parts outside the aligned chunk unmapped again.
    const std::size_t span = 2 * kChunkBytes;
    void* mapped =
        ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        return nullptr;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t chunk = (start + kChunkBytes - 1) & ~(std::uintptr_t{kChunkBytes} - 1);
    if (chunk > start) {
        ::munmap(mapped, chunk - start);
    }
    const std::uintptr_t end = chunk + kChunkBytes;
    if (start + span > end) {
        ::munmap(reinterpret_cast<void*>(end), start + span - end);
    }
    return reinterpret_cast<void*>(chunk);
}

void unmap_chunk(void* chunk) {
    ::munmap(chunk, kChunkBytes);
}

void pack_chunk(void* chunk) {
    (void)::madvise(chunk, kChunkBytes, MADV_COLLAPSE);
}

}  // namespace zelvo::platform
