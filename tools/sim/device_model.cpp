/*
 * Turns one frame into one reply line and keeps the settings that frames can read, reset or
 * replace. Commands without data must be exactly five bytes long; a write is checked in full
 * before it is stored, and whatever fails a check gets ERR.
 */
#include "device_model.h"

#include <cstdio>

namespace zelvo::sim {
namespace {

constexpr std::size_t kShortFrame = 5;  // AA FA code CR LF
// Header and code 3, fixed digits 7, value 1, count 1, CR LF 2: a write with no further digits.
constexpr std::size_t kWriteFrameMin = 14;

Bytes line(const std::string& text) {
    return to_bytes(text + "\r\n");
}

// Fields are raw numbers, not ASCII: 07 becomes '7', while 37 hex is refused. The caller must
// ensure that from + count lies within the frame.
bool digits_from_fields(const Bytes& frame, std::size_t from, std::size_t count, std::string& out) {
    out.clear();
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint8_t field = frame[from + k];
        if (field > 9) {
            return false;
        }
        out.push_back(static_cast<char>('0' + field));
    }
    return true;
}

}  // namespace

Bytes DeviceModel::answer(const Bytes& frame) {
    const bool has_header = frame.size() >= kShortFrame && frame[0] == 0xAA && frame[1] == 0xFA;
    if (!has_header) {
        return line("ERR");
    }
    const std::uint8_t code = frame[2];
    if (frame.size() == kShortFrame && code == 0xAA) {
        return line(kVersionText);
    }
    if (frame.size() == kShortFrame && code == 0x01) {
        char value[3];
        std::snprintf(value, sizeof value, "%02X", settings_.value);
        return line("SET F=" + settings_.fixed + " V=" + value + " D=" + settings_.digits);
    }
    if (frame.size() == kShortFrame && code == 0x02) {
        settings_ = DeviceSettings{};
        return line("OK");
    }
    if (code == 0x03 && store_settings(frame)) {
        return line("OK");
    }
    return line("ERR");
}

bool DeviceModel::store_settings(const Bytes& frame) {
    if (frame.size() < kWriteFrameMin) {
        return false;
    }
    // The count byte carries only the low eight bits; the frame's length gives the real count.
    const std::size_t digit_count = frame.size() - kWriteFrameMin;
    // With 300 digits the frame has 314 bytes and the count byte must be 300 & 0xFF = 44.
    if (frame[11] != static_cast<std::uint8_t>(digit_count & 0xFF)) {
        return false;
    }
    // Filled aside, so a bad digit leaves settings_ unchanged.
    DeviceSettings next;
    next.value = frame[10];
    if (!digits_from_fields(frame, 3, 7, next.fixed) ||
        !digits_from_fields(frame, 12, digit_count, next.digits)) {
        return false;
    }
    settings_ = next;
    return true;
}

}  // namespace zelvo::sim
