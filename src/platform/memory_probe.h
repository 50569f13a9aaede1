// Whether the host's memory can be read, so that a scan over a caller's buffer of unknown length
// stops at an unreadable page instead of faulting.
#pragma once

#include <cstdint>

namespace zelvo::platform {

// The end of the readable run of memory that holds address: at least the end of its page.
// 0 when the page holding address cannot be read.
std::uintptr_t readable_until(const void* address);

}  // namespace zelvo::platform
