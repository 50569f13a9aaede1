// Exchanges on many ports at once from one thread: every frame sent, then every port's window
// read in one wait (each timed from its own start), where the ports' windows can share a wait;
// otherwise each port's window runs on a thread of its own for the call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "serial/port.h"

namespace zelvo::serial {

struct Exchange {
    Port* port;                 // locked by the caller; null: nothing to do (result kept)
    const std::uint8_t* frame;  // null: only read
    std::size_t frame_size;
    std::uint8_t* buffer;
    std::size_t capacity;  // at most the window's capacity
    std::int32_t result;   // out: the count, or ZELVO_DEVICE_GONE
};

void exchange_all(Exchange* exchanges, std::size_t count);

}  // namespace zelvo::serial
