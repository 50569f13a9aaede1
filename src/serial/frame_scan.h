// Finding a frame's end: the first CR immediately followed by LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace zelvo::serial {

inline constexpr std::uint8_t kCR = 0x0D;
inline constexpr std::uint8_t kLF = 0x0A;

// Length of the frame at data, terminator included, reading at most limit bytes. Zero bytes,
// a lone CR and a lone LF do not end it. Empty when no CR LF pair ends within limit bytes.
std::optional<std::size_t> frame_length(const std::uint8_t* data, std::size_t limit);

// The same over a host's buffer whose size is unknown: before the scan enters a page it checks
// that the page can be read, and an unreadable page ends the scan with no frame found.
std::optional<std::size_t> host_frame_length(const std::uint8_t* data, std::size_t limit);

}  // namespace zelvo::serial
