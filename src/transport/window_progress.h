// A window's progress, shared by the window read alone and the windows that share a wait.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transport/window_timing.h"

namespace zelvo::transport {

// Counts the n bytes a read just put at buffer + result.received, shown to the source's
// observer first.
void count_bytes(WindowSource& source, std::uint8_t* buffer, std::size_t n, WindowResult& result);

// The deadline of a window whose latest bytes were read by now: a gap after them, never past
// total_deadline.
Nanos gap_deadline(Nanos now, Nanos total_deadline);

}  // namespace zelvo::transport
