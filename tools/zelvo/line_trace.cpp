/*
 * Connects the library's trace callback to the simulator's line log; start has to succeed before
 * follow, which otherwise installs nothing.
 */
#include "line_trace.h"

#include <cerrno>
#include <vector>

namespace zelvo::cli {

bool LineTrace::start(const std::string& file_name) {
    std::FILE* out = file_name.empty() ? stderr : std::fopen(file_name.c_str(), "w");
    if (out == nullptr) {
        return false;
    }
    log_ = sim::make_line_log(out);
    file_ = out;
    return true;
}

void LineTrace::follow(zelvo::Port& port) {
    if (!log_) {
        return;
    }
    const auto opened = sim::Clock::now();
    // The callback keeps this, so the LineTrace must stay in place for as long as the port can
    // call it. Event times are offsets, made absolute by adding them to opened.
    port.set_trace([this, opened](zelvo::TraceEvent event, std::span<const std::uint8_t> data,
                                  int32_t, std::chrono::microseconds when) {
        if (event != zelvo::TraceEvent::write && event != zelvo::TraceEvent::received) {
            return;
        }
        // Cleared so that an error found after the write does not carry an older errno.
        errno = 0;
        log_(
            event == zelvo::TraceEvent::write ? sim::Direction::to_device : sim::Direction::to_host,
            std::vector<std::uint8_t>(data.begin(), data.end()), opened + when);
        if (first_error_ == 0 && std::ferror(file_) != 0) {
            first_error_ = errno;
        }
    });
}

}  // namespace zelvo::cli
