// Chunks of memory straight from the system, which object_memory.cpp cuts into objects. One
// implementation per backend.
#pragma once

#include <cstddef>

namespace zelvo::platform {

// A chunk's size: one large page where the system has them (x86-64 and arm64 with 4 KiB pages).
inline constexpr std::size_t kChunkBytes = std::size_t{2} << 20;

// A new chunk of kChunkBytes, zeroed, aligned to its own size where the system can; null when
// the system has none to give (its error value set).
void* map_chunk();

// Returns a chunk of map_chunk to the system.
void unmap_chunk(void* chunk);

// A hint for a chunk whose pages are all in use: back it with one large page where the system
// can (on Linux, collapsed at once). Nothing changes for the memory's users either way.
void pack_chunk(void* chunk);

}  // namespace zelvo::platform
