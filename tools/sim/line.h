// What passes on the simulated line, and how a device's answer is shaped in time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zelvo::sim {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using Micros = std::chrono::microseconds;

inline Bytes to_bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Part of a reply: wait `delay`, then send `bytes`, `byte_gap` apart (all at once when zero).
struct Chunk {
    Micros delay{0};
    Bytes bytes;
    Micros byte_gap{0};
};

struct Reply {
    std::vector<Chunk> chunks;
    bool hang_up_after = false;  // the device goes away once the reply is sent
    // Each chunk's delay counts from the frame's arrival, not from the chunk before: a schedule
    // whose lateness does not add up (a recording played back).
    bool delays_from_frame = false;
};

// Chooses the reply to one received frame (terminator included).
using Responder = std::function<Reply(const Bytes& frame)>;

// Which way bytes went on the line.
enum class Direction { to_device, to_host };

// Observes the line: each run of bytes, its direction and when it went.
using LineObserver =
    std::function<void(Direction direction, const Bytes& bytes, Clock::time_point)>;

}  // namespace zelvo::sim
