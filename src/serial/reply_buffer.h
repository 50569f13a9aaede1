// Reply buffers: 2048 zero-filled bytes handed to the host, with the received count kept in a
// header just before them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "serial/port.h"

namespace zelvo::serial {

inline constexpr std::size_t kReplyBufferSize = 2048;

// A new zero-filled reply buffer with a length of 0; null when memory runs out.
char* allocate_reply();

void set_reply_length(char* reply, std::size_t length);

// Frees a reply buffer; null is ignored.
void free_reply(char* reply);

// The bytes received into a reply buffer; 0 for null.
std::int32_t reply_length(const char* reply);

// One read window on port (none when port is null) into a new reply buffer; null when memory
// runs out.
char* read_reply(Port* port);

}  // namespace zelvo::serial
