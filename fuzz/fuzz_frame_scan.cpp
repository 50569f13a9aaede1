// PortWrite's frame scan over arbitrary bytes in a buffer exactly as long as the scan may read,
// with the bytes at its start or at its end (so a terminator can fall right at the bound).
#include <cstdlib>
#include <cstring>

#include "ZelvoDll.h"
#include "fuzz_port.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool opened = (zelvo::fuzz::open_empty_port(), true);
    (void)opened;
    if (size == 0) {
        return 0;
    }
    constexpr std::size_t kBound = ZELVO_FRAME_MAX_LENGTH;
    const bool at_end = (data[0] & 1) != 0;
    const std::size_t n = std::min(size - 1, kBound);
    auto* frame = static_cast<std::uint8_t*>(std::malloc(kBound));
    std::memset(frame, 'a', kBound);
    std::memcpy(frame + (at_end ? kBound - n : 0), data + 1, n);

    std::size_t expected = 0;
    for (std::size_t i = 0; i + 1 < kBound; ++i) {
        if (frame[i] == 0x0D && frame[i + 1] == 0x0A) {
            expected = i + 2;
            break;
        }
    }
    const int32_t sent = PortWrite(reinterpret_cast<const char*>(frame));
    const auto written = zelvo::fuzz::take_written();
    if (static_cast<std::size_t>(sent) != expected || written.size() != expected ||
        (expected > 0 && std::memcmp(written.data(), frame, expected) != 0)) {
        std::abort();
    }
    std::free(frame);
    return 0;
}
