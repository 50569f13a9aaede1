// The device commands as tables: the frame each command puts on the line, and WriteSet's
// refusals with their texts. Read by every runner (the Linux tests, the Windows host under Wine,
// the QEMU guest's checks), so that a case is written once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace zelvo::tests {

// Bytes as the README shows frames: hex pairs ("AA FA 03 ..."), then fill_count bytes of fill,
// then the tail's hex pairs. The expected frames are literals, not rebuilt by the runners.
struct FrameText {
    const char* head;
    std::size_t fill_count = 0;
    std::uint8_t fill = 0;
    const char* tail = "";
};

inline std::string frame_bytes(const FrameText& frame) {
    const auto add_hex = [](std::string& out, const char* pairs) {
        for (const char* p = pairs; p[0] != '\0';) {
            if (p[0] == ' ') {
                ++p;
                continue;
            }
            out.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
            p += 2;
        }
    };
    std::string out;
    add_hex(out, frame.head);
    out.append(frame.fill_count, static_cast<char>(frame.fill));
    add_hex(out, frame.tail);
    return out;
}

// WriteSet's digits argument: text, or repeat copies of fill; null where neither is given.
struct DigitsText {
    const char* text = nullptr;
    std::size_t repeat = 0;
    char fill = 0;

    bool null() const { return text == nullptr && repeat == 0; }
    std::string string() const { return text != nullptr ? text : std::string(repeat, fill); }
};

// Each runner finds the command by its export's name, as a host that loads the library does.
struct ShortCommandCase {
    const char* name;  // the classic export's plain name
    FrameText frame;
};

inline const ShortCommandCase kShortCommands[] = {
    {"GetVer", {"AA FA AA 0D 0A"}},
    {"ReadSet", {"AA FA 01 0D 0A"}},
    {"SetDefault", {"AA FA 02 0D 0A"}},
};

// WriteSet("1234567", value, count, digits) and the frame it sends.
struct WriteSetFrameCase {
    const char* name;
    int value;
    int count;
    DigitsText digits;
    FrameText frame;
};

inline const WriteSetFrameCase kWriteSetFrames[] = {
    {"example", 0x05, 3, {"890"}, {"AA FA 03 01 02 03 04 05 06 07 05 03 08 09 00 0D 0A"}},
    {"count 0", 0x05, 0, {}, {"AA FA 03 01 02 03 04 05 06 07 05 00 0D 0A"}},
    {"count 10 is no terminator",
     0x05,
     10,
     {"0123456789"},
     {"AA FA 03 01 02 03 04 05 06 07 05 0A 00 01 02 03 04 05 06 07 08 09 0D 0A"}},
    {"count 13 is no terminator",
     0x0D,
     13,
     {"0000000000000"},
     {"AA FA 03 01 02 03 04 05 06 07 0D 0D 00 00 00 00 00 00 00 00 00 00 00 00 00 0D 0A"}},
    {"value 0x0A, count 10",
     0x0A,
     10,
     {"9999999999"},
     {"AA FA 03 01 02 03 04 05 06 07 0A 0A 09 09 09 09 09 09 09 09 09 09 0D 0A"}},
    {"count -1", 0x05, -1, {}, {"AA FA 03 01 02 03 04 05 06 07 05 FF 0D 0A"}},
    {"count 256 sends its low byte",
     0x00,
     256,
     {nullptr, 256, '1'},
     {"AA FA 03 01 02 03 04 05 06 07 00 00", 256, 0x01, "0D 0A"}},
    {"count 498 fills the frame",
     0x42,
     498,
     {nullptr, 498, '7'},
     {"AA FA 03 01 02 03 04 05 06 07 42 F2", 498, 0x07, "0D 0A"}},
};

// WriteSet(fixed, value, count, digits) refused, nothing sent, with GetErrorText's message.
struct WriteSetRefusalCase {
    const char* name;
    const char* fixed;
    int value;
    int count;
    DigitsText digits;
    const char* message;
};

inline const WriteSetRefusalCase kWriteSetRefusals[] = {
    {"letter in fixed digits", "12a4567", 0, 0, {}, "'a' is not a valid integer value"},
    {"space in fixed digits", "123 567", 0, 0, {}, "' ' is not a valid integer value"},
    {"sign in digits", "1234567", 0, 2, {"1-"}, "'-' is not a valid integer value"},
    {"space in digits", "1234567", 0, 2, {"1 "}, "' ' is not a valid integer value"},
    {"first bad character wins", "x234567", 0, 1, {"y"}, "'x' is not a valid integer value"},
    {"fixed digits before digits", "123456/", 0, 1, {"y"}, "'/' is not a valid integer value"},
    {"count above 498",
     "1234567",
     0,
     499,
     {nullptr, 499, '1'},
     "count 499 is above the 498 digits a frame holds"},
    {"largest count",
     "1234567",
     0,
     std::numeric_limits<std::int32_t>::max(),
     {"1"},
     "count 2147483647 is above the 498 digits a frame holds"},
    {"null fixed digits", nullptr, 0, 0, {}, "fixed digits are null"},
    {"null digits", "1234567", 0, 3, {}, "digits are null but count is 3"},
    {"CR value then LF count",
     "1234567",
     0x0D,
     10,
     {"0123456789"},
     "value 0x0D followed by count byte 0x0A would end the frame early; count 10 cannot be "
     "sent with value 0x0D"},
    {"LF low byte of a larger count",
     "1234567",
     0x0D,
     266,
     {nullptr, 266, '2'},
     "value 0x0D followed by count byte 0x0A would end the frame early; count 266 cannot be "
     "sent with value 0x0D"},
    {"fixed digits too short", "123456", 0, 0, {}, "fixed digits hold 6 characters; 7 are needed"},
    {"fixed digits empty", "", 0, 0, {}, "fixed digits hold 0 characters; 7 are needed"},
    {"digits shorter than count", "1234567", 5, 5, {"12"}, "digits hold 2 characters; count is 5"},
    {"control character",
     "123\x01"
     "567",
     0,
     0,
     {},
     "'\\x01' is not a valid integer value"},
    {"byte above ASCII", "1234567", 0, 1, {"\xB2"}, "'\\xB2' is not a valid integer value"},
    {"DEL", "1234567", 0, 1, {"\x7F"}, "'\\x7F' is not a valid integer value"},
    {"LF low byte of a negative count",
     "1234567",
     0x0D,
     -246,
     {},
     "value 0x0D followed by count byte 0x0A would end the frame early; count -246 cannot be "
     "sent with value 0x0D"},
};

}  // namespace zelvo::tests
