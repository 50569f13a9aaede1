// One allocation carved into arrays of several kinds: each array holds its own items, aligned for
// its kind and apart from the others, made with their defaults; a count too large to address
// allocates nothing.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "platform/owned_arrays.h"

namespace {

using zelvo::platform::OwnedArrays;

struct WithDefaults {  // not all zero, as the read windows' bookkeeping
    std::uint64_t deadline = 0;
    bool open = false;
    std::size_t earlier = SIZE_MAX;
};

struct alignas(std::max_align_t) Wide {  // the widest alignment the heap gives (16 or 8)
    unsigned char bytes[alignof(std::max_align_t)];
};

template <typename T>
bool aligned(const T* p) {
    return reinterpret_cast<std::uintptr_t>(p) % alignof(T) == 0;
}

TEST(OwnedArrays, EachKindGetsItsOwnAlignedArrayOfDefaultItems) {
    for (const std::size_t count : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
        OwnedArrays<char, WithDefaults, std::uint16_t, Wide, void*> arrays(count);
        ASSERT_TRUE(arrays.allocated());
        char* chars = arrays.get<0>();
        WithDefaults* items = arrays.get<1>();
        std::uint16_t* shorts = arrays.get<2>();
        Wide* wide = arrays.get<3>();
        void** pointers = arrays.get<4>();
        EXPECT_TRUE(aligned(items) && aligned(shorts) && aligned(wide) && aligned(pointers));
        // In order and apart: each array ends at or before the next begins.
        const auto at = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p); };
        EXPECT_LE(at(chars + count), at(items));
        EXPECT_LE(at(items + count), at(shorts));
        EXPECT_LE(at(shorts + count), at(wide));
        EXPECT_LE(at(wide + count), at(pointers));
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(items[i].earlier, SIZE_MAX);
            EXPECT_FALSE(items[i].open);
            EXPECT_EQ(pointers[i], nullptr);
            EXPECT_EQ(chars[i], 0);
            chars[i] = 'x';  // every byte of every array is writable (ASan sees past the end)
            shorts[i] = 0xFFFF;
            wide[i].bytes[sizeof wide[i].bytes - 1] = 1;
            pointers[i] = &items[i];
        }
        EXPECT_EQ(items[count - 1].earlier, SIZE_MAX);  // untouched by its neighbours' writes
    }
}

TEST(OwnedArrays, NoItemsNeedNoMemoryAndTooManyGetNone) {
    OwnedArrays<int, double> none(0);
    EXPECT_TRUE(none.allocated());
    OwnedArrays<int, double> too_many(SIZE_MAX / sizeof(double));
    EXPECT_FALSE(too_many.allocated());
}

}  // namespace
