// PortWrite's frame scan over arbitrary bytes: in a buffer exactly as long as the scan may read,
// with the bytes at its start or at its end (so a terminator can fall right at the bound), or
// ending right before an unreadable page, with page boundaries anywhere inside the frame.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "ZelvoDll.h"
#include "fuzz_transport.h"

namespace {

// Two readable pages followed by one that cannot be read.
std::uint8_t* guarded_pages(std::size_t page) {
    void* p = ::mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED || ::mprotect(static_cast<char*>(p) + 2 * page, page, PROT_NONE) != 0) {
        std::abort();
    }
    return static_cast<std::uint8_t*>(p);
}

std::size_t first_frame(const std::uint8_t* frame, std::size_t size) {
    for (std::size_t i = 0; i + 1 < size; ++i) {
        if (frame[i] == 0x0D && frame[i + 1] == 0x0A) {
            return i + 2;
        }
    }
    return 0;
}

void check(const std::uint8_t* frame, std::size_t expected) {
    const int32_t sent = PortWrite(reinterpret_cast<const char*>(frame));
    const auto written = zelvo::fuzz::take_written();
    if (static_cast<std::size_t>(sent) != expected || written.size() != expected ||
        (expected > 0 && std::memcmp(written.data(), frame, expected) != 0)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool opened = (zelvo::fuzz::open_empty_port(), true);
    (void)opened;
    if (size == 0) {
        return 0;
    }
    if ((data[0] & 2) != 0) {
        static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        static std::uint8_t* const pages = guarded_pages(page);
        const std::size_t n = std::min(size - 1, 2 * page);
        std::uint8_t* frame = pages + 2 * page - n;
        std::memcpy(frame, data + 1, n);
        check(frame, first_frame(frame, n));
        return 0;
    }
    constexpr std::size_t kBound = ZELVO_FRAME_MAX_LENGTH;
    const bool at_end = (data[0] & 1) != 0;
    const std::size_t n = std::min(size - 1, kBound);
    auto* frame = static_cast<std::uint8_t*>(std::malloc(kBound));
    std::memset(frame, 'a', kBound);
    std::memcpy(frame + (at_end ? kBound - n : 0), data + 1, n);
    check(frame, first_frame(frame, kBound));
    std::free(frame);
    return 0;
}
