/*
 * Writes a timed log of a port's traffic and window events to a file or stderr. start opens the
 * output and sets the time origin, then follow hooks a callback into the port; without a
 * successful start, follow does nothing. The callback captures this, so the LineTrace must outlive
 * the port's tracing.
 */
#include "line_trace.h"

#include <cerrno>
#include <vector>

#include "trace_format.h"

namespace zelvo::cli {

// On false, errno is still fopen's and the members are untouched. An existing file is overwritten.
bool LineTrace::start(const std::string& file_name) {
    std::FILE* out = file_name.empty() ? stderr : std::fopen(file_name.c_str(), "w");
    if (out == nullptr) {
        return false;
    }
    start_ = sim::Clock::now();
    std::fprintf(out, "%s\n# platform %s\n", kTraceVersionLine, kTracePlatform);
    log_ = sim::make_line_log(out, start_);
    file_ = out;
    return true;
}

void LineTrace::event_line(sim::Clock::time_point when, const char* text) {
    sim::print_stamp(file_, start_, when);
    std::fprintf(file_, "%s\n", text);
    // Flushing each line also brings a write error out in time for the callback's ferror check.
    std::fflush(file_);
}

void LineTrace::follow(zelvo::Port& port) {
    if (!log_) {
        return;
    }
    const auto opened = sim::Clock::now();
    port.set_trace([this, opened](zelvo::TraceEvent event, std::span<const std::uint8_t> data,
                                  int32_t value, std::chrono::microseconds microseconds) {
        errno = 0;
        // Event times are offsets from opened: an open 3 ms after start_ plus 2000 microseconds is
        // stamped 5 ms.
        const auto when = opened + microseconds;
        char text[64];
        switch (event) {
            case zelvo::TraceEvent::write:
            case zelvo::TraceEvent::received:
                // Writes add 0, so runs of 5 and 3 received bytes end the window with 8.
                window_bytes_ += event == zelvo::TraceEvent::received ? data.size() : 0;
                log_(event == zelvo::TraceEvent::write ? sim::Direction::to_device
                                                       : sim::Direction::to_host,
                     std::vector<std::uint8_t>(data.begin(), data.end()), when);
                break;
            case zelvo::TraceEvent::window_start:
                window_bytes_ = 0;
                event_line(when, "window start");
                break;
            case zelvo::TraceEvent::window_end:
                std::snprintf(text, sizeof text, "window end %s %zu", read_end_name(value),
                              window_bytes_);
                event_line(when, text);
                break;
            case zelvo::TraceEvent::device_gone:
                std::snprintf(text, sizeof text, "device gone %d", static_cast<int>(value));
                event_line(when, text);
                break;
            case zelvo::TraceEvent::reopen:
                event_line(when, "reopen");
                break;
        }
        // ferror stays set once raised, so the zero test keeps the first error from being
        // replaced.
        if (first_error_ == 0 && std::ferror(file_) != 0) {
            first_error_ = errno;
        }
    });
}

}  // namespace zelvo::cli
