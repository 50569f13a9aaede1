#include "serial/frame_scan.h"

#include "platform/hot_path.h"
#include "platform/memory_probe.h"

namespace zelvo::serial {

ZELVO_HOT_PATH std::optional<std::size_t> frame_length(const std::uint8_t* data,
                                                       std::size_t limit) {
    for (std::size_t i = 0; i + 1 < limit; ++i) {
        if (data[i] == kCR && data[i + 1] == kLF) {
            return i + 2;
        }
    }
    return std::nullopt;
}

ZELVO_HOT_PATH std::optional<std::size_t> host_frame_length(const std::uint8_t* data,
                                                            std::size_t limit) {
    const auto base = reinterpret_cast<std::uintptr_t>(data);
    std::size_t readable = 0;  // data[0..readable) is known to be readable
    std::size_t scanned = 0;   // no frame ends before data[scanned]
    while (scanned + 1 < limit) {
        // The pair at `scanned` needs two bytes; make sure both can be read.
        while (readable < scanned + 2) {
            const std::uintptr_t end = platform::readable_until(data + readable);
            if (end == 0) {
                return std::nullopt;
            }
            readable = end - base;
        }
        const std::size_t stop = readable < limit ? readable : limit;
        if (const auto length = frame_length(data + scanned, stop - scanned)) {
            return scanned + *length;
        }
        // A CR in the last readable byte may pair with an LF on the next page.
        scanned = stop - 1;
    }
    return std::nullopt;
}

}  // namespace zelvo::serial
