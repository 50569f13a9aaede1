// How the command-line host shows a reply: text, a hex dump, or one JSON object.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zelvo::cli {

enum class OutputMode { kAuto, kHex, kJson };

struct ReplyRecord {
    std::string command;              // as typed, e.g. "version" or "send AT"
    std::vector<std::uint8_t> bytes;  // exactly the bytes received
    double milliseconds = 0;          // the whole exchange
};

// Printable ASCII, tabs and line ends only.
bool is_printable(const std::vector<std::uint8_t>& bytes);

void print_reply(std::FILE* out, const ReplyRecord& reply, OutputMode mode);

// "41420D": upper-case hex digits, two a byte, as the JSON output carries them.
std::string to_hex(const std::vector<std::uint8_t>& bytes);

}  // namespace zelvo::cli
