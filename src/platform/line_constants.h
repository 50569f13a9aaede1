// Fixed line settings, driver queue sizes and read-window timing shared by every backend.
#pragma once

#include <cstddef>

namespace zelvo::platform {

inline constexpr unsigned kBaudRate = 9600;
inline constexpr unsigned kQueueSize = 2048;  // driver input and output queues

// Read window: up to kWindowCapacity bytes; ends kReadIntervalMs after a received byte, or
// kReadTotalMultiplierMs per requested byte plus kReadTotalConstantMs after it began.
inline constexpr std::size_t kWindowCapacity = 1024;
inline constexpr unsigned kReadIntervalMs = 100;
inline constexpr unsigned kReadTotalMultiplierMs = 1;
inline constexpr unsigned kReadTotalConstantMs = 300;
inline constexpr unsigned kReadTotalMs =
    kReadTotalMultiplierMs * static_cast<unsigned>(kWindowCapacity) + kReadTotalConstantMs;

}  // namespace zelvo::platform
