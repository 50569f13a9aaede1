// Transports are allocated with the C runtime, so that the library needs no C++ runtime.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <new>
#include <utility>

namespace zelvo::transport {

// A new T built from args, or null (ENOMEM) when memory runs out.
template <typename T, typename... Args>
T* make_transport(Args&&... args) {
    void* memory = std::calloc(1, sizeof(T));
    if (memory == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    return new (memory) T(std::forward<Args>(args)...);
}

template <typename T>
void free_transport(T* transport) {
    transport->~T();
    std::free(transport);
}

}  // namespace zelvo::transport
