// Exchanges on many ports at once from one call: each port's frame sent, then its window read,
// each window timed from its own start. Windows the library times itself share waits, of up to
// a fixed number of ports each (one wait, on the calling thread, for a call on no more); a
// window a driver times, and the exchange of a port that opens its device again first, run on
// a thread of their own for the call.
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

// False, with nothing sent and no result written, when the memory for the call ran out (the
// out-of-memory error set); true once every port's exchange has ended.
bool exchange_all(Exchange* exchanges, std::size_t count);

}  // namespace zelvo::serial
