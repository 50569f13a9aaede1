// The read-end contract as a table: frames the scripted device (scripted_replies.h) answers in
// a known shape, and the bytes and read end one window must give for each, on every platform
// and through both APIs. Compiled into the Linux tests and the Windows host under Wine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZelvoDll.h"

namespace zelvo::tests {

struct ReplyShape {
    const char* frame;          // sent with CR LF
    std::int32_t capacity;      // of the handle read; the classic read takes up to 1024
    std::size_t least, most;    // bytes the window holds
    std::int32_t end;           // ZELVO_READ_*
    std::size_t classic_least;  // bytes of the classic read (its capacity is always 1024)
};

inline constexpr ReplyShape kReplyShapes[] = {
    // Nothing comes: the window's total passes.
    {"SILENT", 1024, 0, 0, ZELVO_READ_TIMEOUT, 0},
    // Chunks 60 ms apart, then 100 ms of quiet.
    {"CHUNKS", 1024, 8, 8, ZELVO_READ_GAP, 8},
    // A byte every 40 ms never leaves a 100 ms gap: the total ends it, with bytes.
    {"TRICKLE", 1024, 25, 40, ZELVO_READ_TIMEOUT, 25},
    // More than the capacity: it fills.
    {"LONG 1500", 1024, 1024, 1024, ZELVO_READ_FULL, 1024},
    {"LONG 100", 64, 64, 64, ZELVO_READ_FULL, 100},
    // Zero bytes are data like any other.
    {"ZEROS", 1024, 7, 7, ZELVO_READ_GAP, 7},
};

}  // namespace zelvo::tests
