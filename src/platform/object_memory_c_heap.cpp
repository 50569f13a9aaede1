// The objects on the C runtime's heap, one allocation each: the sanitizers' builds take this in
// place of the chunks, so that their heap checks see every object of the library on its own.
#include <cstdlib>

#include "platform/error_values.h"
#include "platform/object_memory.h"

namespace zelvo::platform {

void* take_object_memory(std::size_t size) {
    const SavedSystemError kept;
    return std::calloc(1, size > 0 ? size : 1);
}

void give_back_object_memory(void* memory, std::size_t) {
    const SavedSystemError kept;
    std::free(memory);
}

void reset_object_memory_in_fork_child() {}

}  // namespace zelvo::platform
