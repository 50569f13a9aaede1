// Objects on the C runtime's heap: the library links no C++ runtime (no operator new), so its
// transports and ports are calloc'd, made in place, and destroyed and freed by hand.
#pragma once

#include <cstdlib>
#include <new>
#include <utility>

#include "platform/error_values.h"

namespace zelvo::platform {

// A new T built from args, or null (the out-of-memory error set) when memory runs out.
template <typename T, typename... Args>
T* new_object(Args&&... args) {
    void* memory = std::calloc(1, sizeof(T));
    if (memory == nullptr) {
        set_out_of_memory_error();
        return nullptr;
    }
    return new (memory) T(std::forward<Args>(args)...);
}

// Destroys and frees an object of new_object, the system's error value kept.
template <typename T>
void delete_object(T* object) {
    const SavedSystemError kept;
    object->~T();
    std::free(object);
}

}  // namespace zelvo::platform
