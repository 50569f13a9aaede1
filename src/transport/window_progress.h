// A window's progress, shared by the window read alone and the windows that share a wait.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transport/window_timing.h"

namespace zelvo::transport {

// Counts the n bytes a read just put at buffer + result.received (shown to the source's
// observer first) and gives the window's deadline from now on: a gap after them, never past
// total_deadline.
Nanos take_bytes(WindowSource& source, std::uint8_t* buffer, std::size_t n, WindowResult& result,
                 Nanos total_deadline);

}  // namespace zelvo::transport
