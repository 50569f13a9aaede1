// The objects' chunks: each object is a slot of its size, rounded up to a cache line, cut from
// the front of the chunk being filled or taken again from the slots of its size given back.
// A chunk left full is packed; one whose slots have all come back goes back to the system, so
// that a host that closes its ports (or unloads the library after) holds none. Opens and closes
// come here, never a transfer, so one lock serves every thread.
#include "platform/object_memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/error_values.h"
#include "platform/memory_chunks.h"
#include "platform/mutex.h"

namespace zelvo::platform {
namespace {

constexpr std::size_t kLine = 64;
// Larger objects (none of the library's) and those past the tables' room go to the C heap.
constexpr std::size_t kLargestSlot = kChunkBytes / 16;
constexpr std::size_t kMaxChunks = 64;  // 128 MiB of objects: several times kMaxOpenPorts' worth
constexpr std::size_t kMaxSlotSizes = 16;

struct FreeSlot {
    FreeSlot* next;
};

struct Chunk {
    unsigned char* base;                  // null: this entry holds no chunk
    std::size_t used;                     // the bytes cut from the front so far
    std::size_t live;                     // its slots in use
    FreeSlot* given_back[kMaxSlotSizes];  // by slot size (g_slot_sizes' order)
};

Mutex g_mutex;
Chunk g_chunks[kMaxChunks];
Chunk* g_filling = nullptr;
std::size_t g_slot_sizes[kMaxSlotSizes];
std::size_t g_slot_size_count = 0;

std::size_t slot_for(std::size_t size) {
    return (size + kLine - 1) / kLine * kLine;
}

// Whether an object of this slot size lives in a chunk (else on the C heap).
bool fits_a_slot(std::size_t slot) {
    return slot > 0 && slot <= kLargestSlot;
}

// The index of a slot size (added when new); kMaxSlotSizes when the table is full. Lock held.
std::size_t size_index(std::size_t slot) {
    for (std::size_t i = 0; i < g_slot_size_count; ++i) {
        if (g_slot_sizes[i] == slot) {
            return i;
        }
    }
    if (g_slot_size_count == kMaxSlotSizes) {
        return kMaxSlotSizes;
    }
    g_slot_sizes[g_slot_size_count] = slot;
    return g_slot_size_count++;
}

// The chunk that memory lies in, or null (it came from the C heap). Lock held.
Chunk* chunk_holding(const void* memory) {
    const auto address = reinterpret_cast<std::uintptr_t>(memory);
    for (Chunk& chunk : g_chunks) {
        const auto base = reinterpret_cast<std::uintptr_t>(chunk.base);
        if (chunk.base != nullptr && address >= base && address - base < kChunkBytes) {
            return &chunk;
        }
    }
    return nullptr;
}

// A new chunk to fill, the one left full packed first; false when none can be had. Lock held.
bool start_chunk() {
    Chunk* fresh = nullptr;
    for (Chunk& chunk : g_chunks) {
        if (chunk.base == nullptr) {
            fresh = &chunk;
            break;
        }
    }
    if (fresh == nullptr) {
        return false;
    }
    void* base = map_chunk();
    if (base == nullptr) {
        return false;
    }
    if (g_filling != nullptr) {
        pack_chunk(g_filling->base);
    }
    *fresh = Chunk{static_cast<unsigned char*>(base), 0, 0, {}};
    g_filling = fresh;
    return true;
}

// A slot of the given size, or null when the chunks cannot give one. Lock held.
void* take_slot(std::size_t slot) {
    const std::size_t index = size_index(slot);
    if (index == kMaxSlotSizes) {
        return nullptr;
    }
    for (Chunk& chunk : g_chunks) {
        if (FreeSlot* free = chunk.base != nullptr ? chunk.given_back[index] : nullptr) {
            chunk.given_back[index] = free->next;
            ++chunk.live;
            return free;
        }
    }
    if ((g_filling == nullptr || kChunkBytes - g_filling->used < slot) && !start_chunk()) {
        return nullptr;
    }
    void* memory = g_filling->base + g_filling->used;
    g_filling->used += slot;
    ++g_filling->live;
    return memory;
}

// A slot back on its chunk; the chunk released once all its slots are back. Lock held.
void give_back_slot(Chunk& chunk, void* memory, std::size_t slot) {
    const std::size_t index = size_index(slot);  // known: the slot was cut at this size
    auto* free = static_cast<FreeSlot*>(memory);
    free->next = chunk.given_back[index];
    chunk.given_back[index] = free;
    if (--chunk.live > 0) {
        return;
    }
    if (&chunk == g_filling) {
        g_filling = nullptr;
    }
    unmap_chunk(chunk.base);
    chunk = Chunk{};
}

}  // namespace

void* take_object_memory(std::size_t size) {
    const SavedSystemError kept;
    const std::size_t slot = slot_for(size);
    void* memory = nullptr;
    if (fits_a_slot(slot)) {
        const Locked lock(g_mutex);
        memory = take_slot(slot);
    }
    if (memory == nullptr) {
        return std::calloc(1, size > 0 ? size : 1);
    }
    std::memset(memory, 0, slot);
    return memory;
}

void give_back_object_memory(void* memory, std::size_t size) {
    if (memory == nullptr) {
        return;
    }
    const SavedSystemError kept;
    const std::size_t slot = slot_for(size);
    if (fits_a_slot(slot)) {
        const Locked lock(g_mutex);
        if (Chunk* chunk = chunk_holding(memory)) {
            give_back_slot(*chunk, memory, slot);
            return;
        }
    }
    std::free(memory);
}

void reset_object_memory_in_fork_child() {
    g_mutex.reset_in_fork_child();
}

}  // namespace zelvo::platform
