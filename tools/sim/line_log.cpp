/*
 * Turns observed line traffic into text, one stamped hex line per call, flushed at once so the log
 * is current even if the process dies. The returned observer copies the pointer, so the stream
 * must outlive it.
 */
#include "line_log.h"

namespace zelvo::sim {

void print_stamp(std::FILE* out, Clock::time_point start, Clock::time_point when) {
    std::fprintf(out, "[%12.6f] ", std::chrono::duration<double>(when - start).count());
}

LineObserver make_line_log(std::FILE* out, Clock::time_point start) {
    return [out, start](Direction direction, const Bytes& bytes, Clock::time_point when) {
        print_stamp(out, start, when);
        std::fprintf(out, "%s ",
                     direction == Direction::to_device ? "host -> device" : "device -> host");
        for (std::uint8_t b : bytes) {
            std::fprintf(out, " %02X", b);
        }
        std::fputc('\n', out);
        std::fflush(out);
    };
}

}  // namespace zelvo::sim
