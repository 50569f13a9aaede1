// The device's command frames: AA FA, a command code, a body (write-settings only), CR LF.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <variant>

namespace zelvo::commands {

inline constexpr std::uint8_t kHeader0 = 0xAA;
inline constexpr std::uint8_t kHeader1 = 0xFA;
inline constexpr std::uint8_t kGetVersionCode = 0xAA;
inline constexpr std::uint8_t kReadSettingsCode = 0x01;
inline constexpr std::uint8_t kSetDefaultCode = 0x02;
inline constexpr std::uint8_t kWriteSettingsCode = 0x03;

inline constexpr std::size_t kFixedDigitCount = 7;
inline constexpr std::size_t kFrameCapacity = 512;
// Header, code, fixed digits, value and count take 12 bytes; the terminator takes 2.
inline constexpr std::int32_t kMaxDigitCount = static_cast<std::int32_t>(kFrameCapacity) - 14;

struct Frame {
    std::array<std::uint8_t, kFrameCapacity> bytes{};
    std::size_t size = 0;
};

// Why a frame cannot be built, as GetErrorText reports it.
struct Refusal {
    char text[160] = "";
};

// A frame, or the reason it cannot be built.
using BuildResult = std::variant<Frame, Refusal>;

// AA FA code CR LF.
Frame command_frame(std::uint8_t code);

// AA FA 03, seven digit fields, value, count's low byte, count digit fields, CR LF.
BuildResult write_settings_frame(const char* fixed_digits, std::uint8_t value, std::int32_t count,
                                 const char* digits);

}  // namespace zelvo::commands
