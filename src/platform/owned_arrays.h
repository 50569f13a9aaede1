// Arrays of several kinds, count items each, in one allocation owned by the scope that made it:
// a call that needs an array of each kind for every port asks the C heap once rather than once
// for each array (calloc, as for every array of the library). Items are T() (zero for plain
// types, made in place for the others) and must need no destructor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <tuple>
#include <type_traits>

#include "platform/error_values.h"

namespace zelvo::platform {

template <typename... T>
class OwnedArrays {
    static_assert((std::is_trivially_destructible_v<T> && ...));
    static_assert(((alignof(T) <= alignof(std::max_align_t)) && ...));  // as malloc aligns

  public:
    explicit OwnedArrays(std::size_t count) {
        constexpr std::size_t kSizes[] = {sizeof(T)...};
        constexpr std::size_t kAlignments[] = {alignof(T)...};
        std::size_t size = 0;
        for (std::size_t k = 0; k < sizeof...(T); ++k) {
            size = (size + kAlignments[k] - 1) / kAlignments[k] * kAlignments[k];
            if (count > (SIZE_MAX - size) / kSizes[k]) {
                return;  // too large to address: not allocated
            }
            offsets_[k] = size;
            size += count * kSizes[k];
        }
        if (size == 0) {
            allocated_ = true;  // no items: nothing to ask the heap for
            return;
        }
        block_ = static_cast<unsigned char*>(std::calloc(1, size));
        if (block_ == nullptr) {
            return;
        }
        allocated_ = true;
        std::size_t k = 0;
        (make_items<T>(offsets_[k++], count), ...);
    }

    ~OwnedArrays() {
        const SavedSystemError kept;
        std::free(block_);
    }

    OwnedArrays(const OwnedArrays&) = delete;
    OwnedArrays& operator=(const OwnedArrays&) = delete;

    // False when memory ran out (or count was too large); the arrays then hold no items.
    bool allocated() const { return allocated_; }

    // The I-th kind's array.
    template <std::size_t I>
    auto* get() {
        using Item = std::tuple_element_t<I, std::tuple<T...>>;
        return std::launder(reinterpret_cast<Item*>(block_ + offsets_[I]));
    }

  private:
    // calloc's zeroes are T() for an item with a trivial default constructor, and the memory
    // holds such items already; others are made in place.
    template <typename Item>
    void make_items(std::size_t offset, std::size_t count) {
        if constexpr (!std::is_trivially_default_constructible_v<Item>) {
            auto* items = reinterpret_cast<Item*>(block_ + offset);
            for (std::size_t i = 0; i < count; ++i) {
                new (&items[i]) Item();
            }
        }
    }

    unsigned char* block_ = nullptr;
    bool allocated_ = false;
    std::size_t offsets_[sizeof...(T)] = {};
};

}  // namespace zelvo::platform
