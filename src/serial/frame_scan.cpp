#include "serial/frame_scan.h"

namespace zelvo::serial {

std::optional<std::size_t> frame_length(const std::uint8_t* data, std::size_t limit) {
    for (std::size_t i = 0; i + 1 < limit; ++i) {
        if (data[i] == kCR && data[i + 1] == kLF) {
            return i + 2;
        }
    }
    return std::nullopt;
}

}  // namespace zelvo::serial
