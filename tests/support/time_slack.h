// Upper timing bounds grow by ZELVO_TEST_TIME_SLACK_MS (for runs under valgrind or a sanitizer,
// or a loaded machine); lower bounds never move. Shared by every runner that times a window.
#pragma once

#include <cstdlib>

namespace zelvo::tests {

// base milliseconds of lateness allowed, plus the slack the run was given.
inline double late_tolerance_ms(double base = 150.0) {
    const char* slack = std::getenv("ZELVO_TEST_TIME_SLACK_MS");
    return base + (slack != nullptr ? std::atof(slack) : 0.0);
}

}  // namespace zelvo::tests
