// The platform backend the fuzz targets run over: writes are recorded, and read windows come
// from the real POSIX window loop reading a pipe the target fills.
#pragma once

#include <cstdint>
#include <vector>

namespace zelvo::fuzz {

// The descriptor the next OpenCommPort hands to the library; closed by CloseCommPort.
void set_next_port(int fd);

// Bytes the library wrote since the last call.
std::vector<std::uint8_t> take_written();

// Opens the library's port on a pipe with nothing in it and no writer, so windows end at once.
void open_empty_port();

}  // namespace zelvo::fuzz
