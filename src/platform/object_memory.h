// Memory for the objects a fleet's every round reaches on each port (the port and its device),
// packed into chunks of its own rather than spread over the C runtime's heap among the host's
// allocations. Each round comes to a port after the system's work on the other ports has pushed
// its address translations out: packed, the ports span as few pages as they can, and where the
// system allows a full chunk is moved onto one large page (memory_chunks.h).
#pragma once

#include <cstddef>

namespace zelvo::platform {

// size bytes, zeroed and aligned for any object; null when memory ran out. The system's error
// value is left as it was.
void* take_object_memory(std::size_t size);

// Gives back memory that take_object_memory(size) gave (with the same size), or that the C heap
// gave. The system's error value is left as it was.
void give_back_object_memory(void* memory, std::size_t size);

// In the child of a fork(): the memory's lock starts again unlocked (a thread of the parent may
// have held it); the objects stay where they are.
void reset_object_memory_in_fork_child();

}  // namespace zelvo::platform
