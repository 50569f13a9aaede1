// The reply of a fleet device (tests/support/fleet_devices.cpp) to every frame: "DEV", the
// device's six-digit number and ":ok-fleet" CR LF, 20 bytes, so that a reply that reached the
// wrong port shows. The fleet's hosts check each reply against it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace zelvo::tests {

// What the fleet's hosts send each device every round (a version request; any frame is
// answered alike).
inline constexpr char kFleetFrame[] = "\xAA\xFA\xAA\r\n";
inline constexpr std::size_t kFleetFrameLength = sizeof kFleetFrame - 1;

inline std::string fleet_reply(unsigned id) {
    char text[32];
    std::snprintf(text, sizeof text, "DEV%06u:ok-fleet\r\n", id);
    return text;
}

}  // namespace zelvo::tests
