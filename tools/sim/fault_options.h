// The simulator's fault modes as command-line options, for every tool that plays the device.
#pragma once

#include <CLI/CLI.hpp>
#include <chrono>
#include <string>

#include "fault_modes.h"

namespace zelvo::sim {

// Adds --silent, --delay, --trickle, --long, --pace and --hangup-after to app, in a group
// named `group` (empty: among the other options).
inline void add_fault_options(CLI::App& app, FaultModes& modes, const std::string& group) {
    const auto milliseconds = [](Micros& target) {
        return [&target](std::size_t ms) { target = std::chrono::milliseconds(ms); };
    };
    app.add_flag("--silent", modes.silent, "never answer")->group(group);
    // Bounds that keep a typing slip from asking for terabytes or years: refused, exit 2.
    app.add_option_function<std::size_t>("--delay", milliseconds(modes.delay),
                                         "wait MS milliseconds before each reply")
        ->type_name("MS")
        ->check(CLI::Range(std::size_t{0}, std::size_t{3'600'000}))
        ->group(group);
    app.add_option_function<std::size_t>("--trickle", milliseconds(modes.trickle),
                                         "send replies one byte every MS milliseconds")
        ->type_name("MS")
        ->check(CLI::Range(std::size_t{0}, std::size_t{60'000}))
        ->group(group);
    app.add_option("--long", modes.long_reply, "answer every frame with an N-byte reply")
        ->type_name("N")
        ->check(CLI::Range(std::size_t{1}, std::size_t{1 << 20}))
        ->group(group);
    app.add_flag("--pace", modes.pace, "send bytes at the real 9600 baud rate (1.04 ms each)")
        ->group(group);
    app.add_option("--hangup-after", modes.hangup_after, "go away after answering N frames")
        ->type_name("N")
        ->check(CLI::Range(0, 1'000'000'000))
        ->group(group);
}

// Whether any fault option was given.
inline bool any_fault_option(const CLI::App& app) {
    for (const char* name :
         {"--silent", "--delay", "--trickle", "--long", "--pace", "--hangup-after"}) {
        if (app.count(name) > 0) {
            return true;
        }
    }
    return false;
}

}  // namespace zelvo::sim
