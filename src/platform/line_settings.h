// The fixed line every port runs: 9600 baud, 8N1, and the driver queue sizes asked for.
#pragma once

namespace zelvo::platform {

inline constexpr unsigned kBaudRate = 9600;
inline constexpr unsigned kQueueSize = 2048;  // driver input and output queues

}  // namespace zelvo::platform
