/*
 * Builds an observer that writes each transfer as one line of hex, timed against a start captured
 * when the observer is made.
 */
#include "line_log.h"

namespace zelvo::sim {

LineObserver make_line_log(std::FILE* out) {
    const auto start = Clock::now();
    return [out, start](Direction direction, const Bytes& bytes, Clock::time_point when) {
        const double seconds = std::chrono::duration<double>(when - start).count();
        std::fprintf(out, "[%12.6f] %s ", seconds,
                     direction == Direction::to_device ? "host -> device" : "device -> host");
        for (std::uint8_t b : bytes) {
            std::fprintf(out, " %02X", b);
        }
        std::fputc('\n', out);
        // Flushed per transfer, so a pipe or file shows each line at once.
        std::fflush(out);
    };
}

}  // namespace zelvo::sim
