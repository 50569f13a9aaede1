// --trace: every transfer on the line, as the simulator's log shows it, from the library's own
// trace of the port (ZelvoSetTrace): each frame the port took, each run of bytes as it came,
// nothing for a frame that was refused or a device that had gone; and each window's start and
// end, the device going away and coming back (trace_format.h).
#pragma once

#include <cstdio>
#include <string>

#include "line_log.h"
#include "zelvo/port.hpp"

namespace zelvo::cli {

class LineTrace {
  public:
    // Writes the trace to the file named (stderr for ""), which stays open until the tool ends;
    // false, with errno, when it cannot be opened.
    bool start(const std::string& file_name);

    // Traces the port's transfers, when the trace was started.
    void follow(zelvo::Port& port);

    // The trace's file (null without a trace), checked at the end like standard output.
    std::FILE* file() const { return file_; }

    // The first error writing the trace: it is written inside the library's calls, which keep
    // their own errno, so the error is kept here for that check.
    int first_error() const { return first_error_; }

  private:
    void event_line(sim::Clock::time_point when, const char* text);

    sim::Clock::time_point start_;
    std::size_t window_bytes_ = 0;  // received since the window began
    sim::LineObserver log_;
    std::FILE* file_ = nullptr;
    int first_error_ = 0;
};

}  // namespace zelvo::cli
