// Prints the traffic on the simulated line as hex with time stamps, one line per transfer.
#pragma once

#include <cstdio>

#include "line.h"

namespace zelvo::sim {

// "[   0.104213] host -> device  AA FA AA 0D 0A"; times count from start (the logger's
// creation by default).
LineObserver make_line_log(std::FILE* out, Clock::time_point start = Clock::now());

// "[   0.104213] ": the stamp that begins every line, for a time counted from start.
void print_stamp(std::FILE* out, Clock::time_point start, Clock::time_point when);

}  // namespace zelvo::sim
