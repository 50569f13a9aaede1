// Prints the traffic on the simulated line as hex with time stamps, one line per transfer.
#pragma once

#include <cstdio>

#include "line.h"

namespace zelvo::sim {

// "[   0.104213] host -> device  AA FA AA 0D 0A"; times count from the logger's creation.
LineObserver make_line_log(std::FILE* out);

}  // namespace zelvo::sim
