// The library's objects: it links no C++ runtime (no operator new), so its transports, ports and
// waits are made in place, in memory from the C heap or from object_memory.h's chunks, and
// destroyed and given back by hand.
#pragma once

#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/error_values.h"
#include "platform/object_memory.h"

namespace zelvo::platform {

// T built from args in memory (null: the out-of-memory error set, and null returned).
template <typename T, typename... Args>
T* make_in(void* memory, Args&&... args) {
    if (memory == nullptr) {
        set_out_of_memory_error();
        return nullptr;
    }
    return new (memory) T(std::forward<Args>(args)...);
}

// A new T built from args, on the C heap, or null (the out-of-memory error set) when memory
// runs out.
template <typename T, typename... Args>
T* new_object(Args&&... args) {
    return make_in<T>(std::calloc(1, sizeof(T)), std::forward<Args>(args)...);
}

// The same, packed in the objects' chunks: for what a fleet's every round reaches on each port
// (the port and its device), so that many ports' objects share pages.
template <typename T, typename... Args>
T* new_packed_object(Args&&... args) {
    return make_in<T>(take_object_memory(sizeof(T)), std::forward<Args>(args)...);
}

// Destroys an object of new_object or new_packed_object and gives its memory back, the system's
// error value kept.
// The memory goes back by the object's size, so T is the type new_object made: a class with
// virtual functions is final, so that no pointer to a base can stand for it.
template <typename T>
void delete_object(T* object) {
    static_assert(std::is_final_v<T> || !std::is_polymorphic_v<T>,
                  "delete_object needs the object's own type");
    const SavedSystemError kept;
    object->~T();
    give_back_object_memory(object, sizeof(T));
}

}  // namespace zelvo::platform
