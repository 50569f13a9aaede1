// The command line as the parser leaves it: what every command is given.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "fault_modes.h"
#include "reply_output.h"

namespace zelvo::cli {

using Words = std::vector<std::string>;

// The words from `from` on, joined by single spaces.
inline std::string join_words(const Words& words, std::size_t from = 0) {
    std::string out;
    for (std::size_t i = from; i < words.size(); ++i) {
        out += (i > from ? " " : "") + words[i];
    }
    return out;
}

struct Options {
    std::string port;          // --port; empty with --simulate, or for commands that need none
    bool simulate = false;     // play the device in-process
    bool purge_first = false;  // discard the port's unread input before each command
    OutputMode mode = OutputMode::kAuto;
    bool trace = false;
    std::string trace_file;  // empty: the trace goes to stderr
    sim::FaultModes modes;   // with --simulate
    Words command;           // the command's name, then its words, as a session line holds them
};

}  // namespace zelvo::cli
