/*
 * Shows a device's reply in the form the output mode asks for. JSON is settled first, then the
 * empty reply, and only then is the choice made between text and a hex dump, which automatic mode
 * falls back to when a byte is not printable.
 */
#include "reply_output.h"

#include "json_writer.h"

namespace zelvo::cli {
namespace {

void print_hex_dump(std::FILE* out, const std::vector<std::uint8_t>& bytes) {
    std::fprintf(out, "%zu bytes\n", bytes.size());
    for (std::size_t row = 0; row < bytes.size(); row += 16) {
        std::fprintf(out, "%04zx ", row);
        for (std::size_t i = row; i < row + 16; ++i) {
            if (i < bytes.size()) {
                std::fprintf(out, " %02X", bytes[i]);
            } else {
                // Three blanks stand for each absent byte, so the text column lines up: 18 bytes
                // leave 14 such gaps in the second row.
                std::fputs("   ", out);
            }
        }
        std::fputs("  |", out);
        for (std::size_t i = row; i < row + 16 && i < bytes.size(); ++i) {
            const bool shown = bytes[i] >= 0x20 && bytes[i] < 0x7F;
            std::fputc(shown ? bytes[i] : '.', out);
        }
        std::fputs("|\n", out);
    }
}

}  // namespace

// True for an empty reply as well, which print_reply has dealt with before it asks.
bool is_printable(const std::vector<std::uint8_t>& bytes) {
    for (std::uint8_t b : bytes) {
        const bool ok = (b >= 0x20 && b < 0x7F) || b == '\r' || b == '\n' || b == '\t';
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::string to_hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char pair[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        out += pair;
    }
    return out;
}

void print_reply(std::FILE* out, const ReplyRecord& reply, OutputMode mode) {
    // Comes before the empty test, so silence still yields an object, with length 0.
    if (mode == OutputMode::kJson) {
        const std::string text(reply.bytes.begin(), reply.bytes.end());
        const auto object = JsonObject()
                                .text("command", reply.command)
                                .text("hex", to_hex(reply.bytes))
                                .text("text", text)
                                .number("length", static_cast<long long>(reply.bytes.size()))
                                .decimal("ms", reply.milliseconds, 1);
        std::fprintf(out, "%s\n", object.str().c_str());
        return;
    }
    if (reply.bytes.empty()) {
        std::fprintf(out, "(no reply within the read window)\n");
        return;
    }
    if (mode == OutputMode::kHex || !is_printable(reply.bytes)) {
        print_hex_dump(out, reply.bytes);
        return;
    }
    std::string text(reply.bytes.begin(), reply.bytes.end());
    // Drops the device's own line ends, as one is added below: OK\r\n prints as OK and a single
    // newline.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    std::fprintf(out, "%s\n", text.c_str());
}

}  // namespace zelvo::cli
