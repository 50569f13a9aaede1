#include "commands/command_frame.h"

#include <cstdarg>
#include <cstdio>
#include <optional>

#include "platform/printf_format.h"
#include "serial/frame_scan.h"

namespace zelvo::commands {
namespace {

constexpr std::size_t kFixedOffset = 3;
constexpr std::size_t kValueOffset = 10;
constexpr std::size_t kCountOffset = 11;
constexpr std::size_t kDigitsOffset = 12;

Refusal refusal(const char* format, ...) ZELVO_PRINTF_FORMAT(1, 2);

Refusal refusal(const char* format, ...) {
    Refusal result;
    va_list args;
    va_start(args, format);
    std::vsnprintf(result.text, sizeof result.text, format, args);
    va_end(args);
    return result;
}

// Why character c is no digit: printable ASCII as it stands, anything else escaped, so the text
// stays valid UTF-8 whatever byte the host passed.
Refusal not_an_integer(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
        return refusal("'%c' is not a valid integer value", c);
    }
    return refusal("'\\x%02X' is not a valid integer value", byte);
}

// Converts `needed` characters of text into digit fields at out. A zero byte among them means
// the string is shorter than the call says; nothing past it is read.
std::optional<Refusal> convert_digits(const char* text, std::size_t needed, const char* what,
                                      std::uint8_t* out, std::int32_t count) {
    for (std::size_t k = 0; k < needed; ++k) {
        const char c = text[k];
        if (c == '\0') {
            if (count < 0) {
                return refusal("%s hold %lu characters; %lu are needed", what,
                               static_cast<unsigned long>(k), static_cast<unsigned long>(needed));
            }
            return refusal("%s hold %lu characters; count is %ld", what,
                           static_cast<unsigned long>(k), static_cast<long>(count));
        }
        if (c < '0' || c > '9') {
            return not_an_integer(c);
        }
        out[k] = static_cast<std::uint8_t>(c - '0');  // the character "0".."9" as the byte 0..9
    }
    return std::nullopt;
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
    if (auto refused = convert_digits(fixed_digits, kFixedDigitCount, "fixed digits",
                                      &frame.bytes[kFixedOffset], -1)) {
        return *refused;
    }
    frame.bytes[kValueOffset] = value;
    frame.bytes[kCountOffset] = count_byte;
    const std::size_t digit_count = count > 0 ? static_cast<std::size_t>(count) : 0;
    if (auto refused =
            convert_digits(digits, digit_count, "digits", &frame.bytes[kDigitsOffset], count)) {
        return *refused;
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
