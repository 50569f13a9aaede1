// The objects' chunks from VirtualAlloc. Large pages on Windows need a privilege hosts do not
// hold, so a full chunk stays on small pages, packed only by being one block.
#include <windows.h>

#include "platform/memory_chunks.h"

namespace zelvo::platform {

void* map_chunk() {
    return VirtualAlloc(nullptr, kChunkBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void unmap_chunk(void* chunk) {
    (void)VirtualFree(chunk, 0, MEM_RELEASE);
}

void pack_chunk(void*) {}

}  // namespace zelvo::platform
