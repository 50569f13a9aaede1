// The handle API's transfer results, shared by ZelvoWrite/ZelvoRead and the handle commands:
// counts, ZELVO_DEVICE_GONE with the port's recorded error set, or ZELVO_REFUSED with the
// reason on the port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "ZelvoDll.h"
#include "serial/port.h"

namespace zelvo::serial {

// True when buffer and capacity describe memory a window may fill; otherwise the refusal is
// recorded on port.
bool buffer_acceptable(Port& port, const void* buffer, std::int32_t capacity);

// The length of the frame within data[0..length): its bytes up to and including the first CR
// LF. Nothing when data and length describe no frame, the refusal then recorded on port.
std::optional<std::size_t> accepted_frame(Port& port, const void* data, std::int32_t length);

// Sends size bytes: size, ZELVO_DEVICE_GONE, or ZELVO_CANCELLED. Called with the port's lock
// held.
std::int32_t send_frame(Port& port, const std::uint8_t* data, std::size_t size);

// One window of at most min(capacity, 1024) bytes into an accepted buffer: the count, or
// ZELVO_DEVICE_GONE when the device went away with nothing received (or had gone). Lock held.
std::int32_t read_into(Port& port, void* buffer, std::int32_t capacity);

}  // namespace zelvo::serial
