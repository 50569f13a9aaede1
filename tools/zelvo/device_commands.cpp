/*
 * Turns the words of an exchange command into calls on the open port and prints what came back.
 * Each handler notes the time, converts its words if it has any, talks to the port and passes the
 * received bytes to finish, which prints them and picks the exit status. Words that fail a check
 * here end in a usage error before the port is touched. The handlers count on run_exchange_line
 * for a non-null port and a word count within the table's limits, and let the port's exceptions
 * pass up to it.
 */
#include "device_commands.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "exit_status.h"
#include "failure_output.h"

namespace zelvo::cli {
namespace {

using Clock = std::chrono::steady_clock;

// Prints one reply and gives the exit status it stands for.
int finish(std::vector<std::uint8_t> bytes, const Invocation& invocation, Clock::time_point start) {
    ReplyRecord record;
    record.command = invocation.label;
    // Callers make the port call in finish's argument list, so it has completed before this clock
    // reading.
    record.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    record.bytes = std::move(bytes);
    print_reply(stdout, record, invocation.options.mode);
    std::fflush(stdout);
    // Tests record.bytes because bytes was moved from above. An empty reply is still printed, then
    // gives kNoReply.
    return record.bytes.empty() ? kNoReply : kReplied;
}

// Spaces and colons are dropped first, so "41:54", "41 54" and "4154" all give 0x41 0x54. On
// false, out may already hold the earlier pairs.
bool parse_hex(const std::string& text, std::vector<std::uint8_t>& out) {
    std::string digits;
    for (char c : text) {
        if (c != ' ' && c != ':') {
            digits.push_back(c);
        }
    }
    if (digits.empty() || digits.size() % 2 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = digits.substr(i, 2);
        const long value = std::strtol(pair.c_str(), &end, 16);
        // strtol stops at the G of "4G", which *end shows, but it accepts a sign: without that
        // test "-1" would become 0xFF.
        if (*end != '\0' || pair[0] == '-' || pair[0] == '+') {
            return false;
        }
        out.push_back(static_cast<std::uint8_t>(value));
    }
    return true;
}

// A bare "0x" is too short to count as hex and fails as decimal on its x. out is written only on
// success.
bool parse_byte(const std::string& text, std::uint8_t& out) {
    const bool hex = text.size() > 2 && (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0);
    const std::string digits = hex ? text.substr(2) : text;
    // Checked before strtoul, which would itself accept signs and leading blanks.
    if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") !=
                              std::string::npos) {
        return false;
    }
    const unsigned long value = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
    // Also catches overflow, where strtoul returns ULONG_MAX.
    if (value > 0xFF) {
        return false;
    }
    out = static_cast<std::uint8_t>(value);
    return true;
}

}  // namespace

int run_exchange(const Invocation& invocation, PortExchange call) {
    const auto start = Clock::now();
    return finish((invocation.port->*call)(), invocation, start);
}

int run_read(const Invocation& invocation) {
    const auto start = Clock::now();
    return finish(invocation.port->read(), invocation, start);
}

int run_write(const Invocation& invocation) {
    const auto start = Clock::now();
    const Words& words = invocation.arguments;
    const OutputMode mode = invocation.options.mode;
    std::uint8_t value = 0;
    if (words[0].size() != 7) {
        return usage_error(mode, "FIXED7 must be exactly seven digits");
    }
    if (!parse_byte(words[1], value)) {
        return usage_error(mode, "VALUE must be a byte: 0 to 255, or 0x00 to 0xFF");
    }
    // A third word of "-" means no digits, the same as leaving it out.
    const std::string digits = words.size() == 3 && words[2] != "-" ? words[2] : "";
    return finish(invocation.port->write_settings(words[0], value, digits), invocation, start);
}

int run_send(const Invocation& invocation) {
    const auto start = Clock::now();
    const Words& words = invocation.arguments;
    const OutputMode mode = invocation.options.mode;
    std::vector<std::uint8_t> frame;
    if (words[0] == "--hex") {
        if (!parse_hex(join_words(words, 1), frame)) {
            return usage_error(mode, "send --hex needs pairs of hex digits");
        }
    } else {
        const std::string text = join_words(words);
        frame.assign(text.begin(), text.end());
    }
    const bool terminated =
        frame.size() >= 2 && frame[frame.size() - 2] == '\r' && frame.back() == '\n';
    if (!terminated) {
        frame.push_back('\r');
        frame.push_back('\n');
    }
    // One frame: bytes after its first CR LF would not be sent, so nothing is.
    for (std::size_t i = 0; i + 2 < frame.size(); ++i) {
        // The bound i + 2 < size leaves out the closing pair: "AT" becomes 4 bytes, and only i = 0
        // and 1 are looked at.
        if (frame[i] == '\r' && frame[i + 1] == '\n') {
            return usage_error(mode,
                               "send takes one frame: bytes follow its first CR LF "
                               "(send each frame in turn)");
        }
    }
    invocation.port->write(frame);
    return finish(invocation.port->read(), invocation, start);
}

}  // namespace zelvo::cli
