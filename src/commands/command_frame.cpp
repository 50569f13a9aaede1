#include "commands/command_frame.h"

#include <cstdarg>
#include <cstdio>
#include <optional>

#include "common/printf_format.h"
#include "serial/frame_scan.h"

namespace zelvo::commands {
namespace {

constexpr std::size_t kFixedOffset = 3;
constexpr std::size_t kValueOffset = 10;
constexpr std::size_t kCountOffset = 11;
constexpr std::size_t kDigitsOffset = 12;

// A digit field: the character "0".."9" as the byte 0..9.
std::optional<std::uint8_t> digit_field(char c) {
    if (c < '0' || c > '9') {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(c - '0');
}

Refusal refusal(const char* format, ...) ZELVO_PRINTF_FORMAT(1, 2);

Refusal refusal(const char* format, ...) {
    Refusal result;
    va_list args;
    va_start(args, format);
    std::vsnprintf(result.text, sizeof result.text, format, args);
    va_end(args);
    return result;
}

Refusal not_an_integer(char c) {
    return refusal("'%c' is not a valid integer value", c);
}

void terminate(Frame& frame, std::size_t at) {
    frame.bytes[at] = serial::kCR;
    frame.bytes[at + 1] = serial::kLF;
    frame.size = at + 2;
}

}  // namespace

Frame command_frame(std::uint8_t code) {
    Frame frame;
    frame.bytes[0] = kHeader0;
    frame.bytes[1] = kHeader1;
    frame.bytes[2] = code;
    terminate(frame, 3);
    return frame;
}

BuildResult write_settings_frame(const char* fixed_digits, std::uint8_t value, std::int32_t count,
                                 const char* digits) {
    if (fixed_digits == nullptr) {
        return refusal("fixed digits are null");
    }
    if (count > kMaxDigitCount) {
        return refusal("count %ld is above the %ld digits a frame holds", static_cast<long>(count),
                       static_cast<long>(kMaxDigitCount));
    }
    if (count > 0 && digits == nullptr) {
        return refusal("digits are null but count is %ld", static_cast<long>(count));
    }
    const auto count_byte = static_cast<std::uint8_t>(count & 0xFF);

    Frame frame;
    frame.bytes[0] = kHeader0;
    frame.bytes[1] = kHeader1;
    frame.bytes[2] = kWriteSettingsCode;
    for (std::size_t k = 0; k < kFixedDigitCount; ++k) {
        const auto field = digit_field(fixed_digits[k]);
        if (!field) {
            return not_an_integer(fixed_digits[k]);
        }
        frame.bytes[kFixedOffset + k] = *field;
    }
    frame.bytes[kValueOffset] = value;
    frame.bytes[kCountOffset] = count_byte;
    const std::size_t digit_count = count > 0 ? static_cast<std::size_t>(count) : 0;
    for (std::size_t k = 0; k < digit_count; ++k) {
        const auto field = digit_field(digits[k]);
        if (!field) {
            return not_an_integer(digits[k]);
        }
        frame.bytes[kDigitsOffset + k] = *field;
    }
    // Value and count byte are the only bytes that can be CR and LF; together they would end the
    // frame on the line after 12 bytes.
    if (value == serial::kCR && count_byte == serial::kLF) {
        return refusal(
            "value 0x0D followed by count byte 0x0A would end the frame early; count %ld cannot "
            "be sent with value 0x0D",
            static_cast<long>(count));
    }
    terminate(frame, kDigitsOffset + digit_count);
    return frame;
}

}  // namespace zelvo::commands
