// A fixed number of T owned by the scope that made it. The library links no C++ runtime (no
// operator new, no std::vector), so the memory comes from calloc and goes back with free; the
// items are made in place and destroyed with the array, which keeps the system's error value as
// the call that failed left it.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

#include "platform/error_values.h"

namespace zelvo::platform {

template <typename T>
class OwnedArray {
  public:
    // count items, each T() (zero for plain types).
    explicit OwnedArray(std::size_t count) : OwnedArray(count, [](std::size_t) {}) {}

    // count items, item i made as T(argument(i)), or as T() where argument returns nothing.
    template <typename Argument>
    OwnedArray(std::size_t count, Argument argument)
        : items_(static_cast<T*>(std::calloc(count > 0 ? count : 1, sizeof(T)))) {
        if (items_ == nullptr) {
            return;
        }
        for (; size_ < count; ++size_) {
            if constexpr (requires { T(argument(size_)); }) {
                new (&items_[size_]) T(argument(size_));
            } else {
                new (&items_[size_]) T();
            }
        }
    }

    ~OwnedArray() {
        const SavedSystemError kept;
        for (std::size_t i = size_; i > 0; --i) {
            items_[i - 1].~T();
        }
        std::free(items_);
    }

    OwnedArray(const OwnedArray&) = delete;
    OwnedArray& operator=(const OwnedArray&) = delete;

    // False when memory ran out; the array then holds no items.
    bool allocated() const { return items_ != nullptr; }

    std::size_t size() const { return size_; }
    T* data() { return items_; }
    T& operator[](std::size_t i) { return items_[i]; }
    T* begin() { return items_; }
    T* end() { return items_ + size_; }

  private:
    T* items_;
    std::size_t size_ = 0;
};

}  // namespace zelvo::platform
