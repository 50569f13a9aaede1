// WriteSet with arbitrary fixed digits, value and count (the full 32-bit range) against a digits
// buffer exactly as long as the count allows; checks the frame on the line, or the refusal and
// that nothing was sent.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ZelvoDll.h"
#include "fuzz_transport.h"

namespace {

bool is_digit(std::uint8_t c) {
    return c >= '0' && c <= '9';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 12) {
        return 0;
    }
    // The empty device's read ends at once with end of file, which counts as the device gone:
    // a fresh port for every input.
    zelvo::fuzz::open_empty_port();
    auto* fixed = static_cast<char*>(std::malloc(7));
    std::memcpy(fixed, data, 7);
    const std::uint8_t value = data[7];
    std::int32_t count;
    std::memcpy(&count, data + 8, 4);
    const std::uint8_t* rest = data + 12;
    const std::size_t rest_size = size - 12;

    // The digits buffer the caller provides: count characters when the count is one the library
    // accepts, one byte otherwise (a refusal reads none of it).
    const std::size_t provided =
        count > 0 && count <= ZELVO_WRITESET_MAX_DIGITS ? static_cast<std::size_t>(count) : 1;
    auto* digits = static_cast<char*>(std::malloc(provided));
    for (std::size_t i = 0; i < provided; ++i) {
        // Mostly digits, so deep frames are reached; the input picks where others go.
        const std::uint8_t c = rest_size ? rest[i % rest_size] : '0';
        digits[i] = static_cast<char>(c < 0xF0 ? '0' + c % 10 : c);
    }
    const bool null_digits = rest_size > 0 && rest[0] == 0xEE;

    // What the library must do.
    std::vector<std::uint8_t> frame = {0xAA, 0xFA, 0x03};
    bool refused = count > ZELVO_WRITESET_MAX_DIGITS || (null_digits && count > 0);
    for (int k = 0; k < 7 && !refused; ++k) {
        refused = !is_digit(static_cast<std::uint8_t>(fixed[k]));
        frame.push_back(static_cast<std::uint8_t>(fixed[k] - '0'));
    }
    frame.push_back(value);
    frame.push_back(static_cast<std::uint8_t>(count & 0xFF));
    for (std::int32_t k = 0; k < count && !refused; ++k) {
        refused = !is_digit(static_cast<std::uint8_t>(digits[k]));
        frame.push_back(static_cast<std::uint8_t>(digits[k] - '0'));
    }
    refused = refused || (value == 0x0D && (count & 0xFF) == 0x0A);
    frame.push_back(0x0D);
    frame.push_back(0x0A);

    char* reply = WriteSet(fixed, value, count, null_digits ? nullptr : digits);
    const auto written = zelvo::fuzz::take_written();
    if (refused) {
        if (reply != nullptr || !written.empty() || *GetErrorText() == '\0') {
            std::abort();
        }
    } else if (reply == nullptr || written != frame || ReplyLength(reply) != 0) {
        std::abort();
    }
    ReleaseReply(reply);
    std::free(digits);
    std::free(fixed);
    return 0;
}
