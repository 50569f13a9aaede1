// A scripted transport: records every call made on it and fails the ones a test asks for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transport/transport.h"

namespace zelvo::fake {

struct Script {
    bool open_fails = false;
    bool line_settings_fail = false;
    bool timeouts_fail = false;
    bool write_fails = false;
    bool read_fails = false;           // every read window reports a failure
    std::size_t read_fail_bytes = 0;   // bytes delivered by a failing window
    std::vector<std::uint8_t> window;  // bytes delivered by a successful window
};

// The calls made so far, e.g. "open:COM1", "settings:1", "purge:1", "close:1", "read:1".
std::vector<std::string>& calls();
Script& script();
std::vector<std::uint8_t>& written();

// Clears the log and the script; handles restart from 1.
void reset();

// The next transport's number, and the log of a call on transport `port`.
extern int g_next_handle;
void log(const char* what, int port);

}  // namespace zelvo::fake
