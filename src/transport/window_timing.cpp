#include "transport/window_timing.h"

#include "platform/error_values.h"
#include "platform/hot_path.h"
#include "transport/window_progress.h"

namespace zelvo::transport {

ZELVO_HOT_PATH void count_bytes(WindowSource& source, std::uint8_t* buffer, std::size_t n,
                                WindowResult& result) {
    if (source.on_chunk != nullptr) {
        source.on_chunk(source.on_chunk_context, buffer + result.received, n);
    }
    result.received += n;
}

ZELVO_HOT_PATH Nanos gap_deadline(Nanos now, Nanos total_deadline) {
    const Nanos gap_end = now + Nanos{kReadIntervalMs} * platform::kNanosPerMs;
    return gap_end < total_deadline ? gap_end : total_deadline;
}

ZELVO_HOT_PATH WindowResult run_window(WindowSource& source, std::uint8_t* buffer,
                                       std::size_t capacity) {
    const Nanos total_deadline =
        platform::monotonic_now() + Nanos{kReadTotalMs} * platform::kNanosPerMs;
    Nanos deadline = total_deadline;
    WindowResult result;
    while (result.received < capacity) {
        const int ready = source.wait_readable(deadline);
        if (ready < 0 && platform::last_system_error() == platform::cancelled_error()) {
            result.end = ReadEnd::cancelled;  // the bytes so far are the window's
            return result;
        }
        if (ready == 0) {
            result.end = deadline < total_deadline ? ReadEnd::gap : ReadEnd::timeout;
            return result;
        }
        const long n =
            ready < 0 ? -1 : source.read_some(buffer + result.received, capacity - result.received);
        if (n < 0) {
            result.end = ReadEnd::device_gone;
            return result;
        }
        if (n > 0) {
            count_bytes(source, buffer, static_cast<std::size_t>(n), result);
            deadline = gap_deadline(platform::monotonic_now(), total_deadline);
        }
    }
    result.end = ReadEnd::full;
    return result;
}

}  // namespace zelvo::transport
