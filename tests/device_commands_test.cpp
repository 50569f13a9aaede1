// The four device commands: the frames they put on the line, and WriteSet's refusals.
#include <limits>
#include <string>
#include <vector>

#include "support/device_test.h"

namespace zelvo::tests {
namespace {

using sim::Micros;

class DeviceCommands : public DeviceTest {
  protected:
    void SetUp() override {
        DeviceTest::SetUp();
        answer_with({{Micros{0}, sim::to_bytes("ACK\r\n"), {}}});
    }
};

// Bytes written out as hex pairs, as the README shows frames ("AA FA 03 ..."): the expected
// frames are literals, not rebuilt by the test.
Bytes hex(const char* pairs) {
    Bytes out;
    for (const char* p = pairs; *p != '\0';) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(DeviceCommands, ShortCommandsSendTheirFrameAndReturnTheReply) {
    struct Case {
        const char* name;
        char* (*command)();
        Bytes frame;
    };
    const std::vector<Case> cases = {
        {"GetVer", GetVer, frame_of({0xAA, 0xFA, 0xAA, 0x0D, 0x0A})},
        {"ReadSet", ReadSet, frame_of({0xAA, 0xFA, 0x01, 0x0D, 0x0A})},
        {"SetDefault", SetDefault, frame_of({0xAA, 0xFA, 0x02, 0x0D, 0x0A})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device_->clear_received();
        OwnedReply reply(c.command());
        EXPECT_EQ(reply.text(), "ACK\r\n");
        EXPECT_EQ(device_->received(), c.frame);
    }
}

TEST_F(DeviceCommands, WriteSetFrames) {
    struct Case {
        const char* name;
        int value;
        int count;
        std::string digits;
        Bytes expected;
    };
    const std::string many(498, '7');
    const std::vector<Case> cases = {
        {"example", 0x05, 3, "890",
         frame_of({0xAA, 0xFA, 0x03, 1, 2, 3, 4, 5, 6, 7, 0x05, 0x03, 8, 9, 0, 0x0D, 0x0A})},
        {"count 0", 0x05, 0, "", hex("AA FA 03 01 02 03 04 05 06 07 05 00 0D 0A")},
        {"count 10 is no terminator", 0x05, 10, "0123456789",
         hex("AA FA 03 01 02 03 04 05 06 07 05 0A 00 01 02 03 04 05 06 07 08 09 0D 0A")},
        {"count 13 is no terminator", 0x0D, 13, "0000000000000",
         hex("AA FA 03 01 02 03 04 05 06 07 0D 0D 00 00 00 00 00 00 00 00 00 00 00 00 00 0D 0A")},
        {"value 0x0A, count 10", 0x0A, 10, "9999999999",
         hex("AA FA 03 01 02 03 04 05 06 07 0A 0A 09 09 09 09 09 09 09 09 09 09 0D 0A")},
        {"count -1", 0x05, -1, "", hex("AA FA 03 01 02 03 04 05 06 07 05 FF 0D 0A")},
        {"count 256 sends its low byte", 0x00, 256, std::string(256, '1'),
         hex("AA FA 03 01 02 03 04 05 06 07 00 00") + Bytes(256, 0x01) + hex("0D 0A")},
        {"count 498 fills the frame", 0x42, 498, many,
         hex("AA FA 03 01 02 03 04 05 06 07 42 F2") + Bytes(498, 0x07) + hex("0D 0A")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device_->clear_received();
        OwnedReply reply(WriteSet("1234567", static_cast<std::uint8_t>(c.value), c.count,
                                  c.digits.empty() ? nullptr : c.digits.data()));
        ASSERT_NE(reply.get(), nullptr) << GetErrorText();
        EXPECT_EQ(reply.text(), "ACK\r\n");
        EXPECT_EQ(device_->received(), c.expected);
    }
    EXPECT_EQ(cases[1].expected.size(), 14u);
    EXPECT_EQ(cases.back().expected.size(), 512u);
}

TEST_F(DeviceCommands, WriteSetRefusalsSendNothing) {
    struct Case {
        const char* name;
        const char* fixed;
        int value;
        int count;
        const char* digits;
        std::string message;
    };
    const std::string digits499(499, '1');
    const std::string digits266(266, '2');
    const std::vector<Case> cases = {
        {"letter in fixed digits", "12a4567", 0, 0, nullptr, "'a' is not a valid integer value"},
        {"space in fixed digits", "123 567", 0, 0, nullptr, "' ' is not a valid integer value"},
        {"sign in digits", "1234567", 0, 2, "1-", "'-' is not a valid integer value"},
        {"first bad character wins", "x234567", 0, 1, "y", "'x' is not a valid integer value"},
        {"fixed digits before digits", "123456/", 0, 1, "y", "'/' is not a valid integer value"},
        {"count above 498", "1234567", 0, 499, digits499.c_str(),
         "count 499 is above the 498 digits a frame holds"},
        {"largest count", "1234567", 0, std::numeric_limits<int32_t>::max(), "1",
         "count 2147483647 is above the 498 digits a frame holds"},
        {"null fixed digits", nullptr, 0, 0, nullptr, "fixed digits are null"},
        {"null digits", "1234567", 0, 3, nullptr, "digits are null but count is 3"},
        {"CR value then LF count", "1234567", 0x0D, 10, "0123456789",
         "value 0x0D followed by count byte 0x0A would end the frame early; count 10 cannot be "
         "sent with value 0x0D"},
        {"LF low byte of a larger count", "1234567", 0x0D, 266, digits266.c_str(),
         "value 0x0D followed by count byte 0x0A would end the frame early; count 266 cannot be "
         "sent with value 0x0D"},
        {"fixed digits too short", "123456", 0, 0, nullptr,
         "fixed digits hold 6 characters; 7 are needed"},
        {"fixed digits empty", "", 0, 0, nullptr, "fixed digits hold 0 characters; 7 are needed"},
        {"digits shorter than count", "1234567", 5, 5, "12",
         "digits hold 2 characters; count is 5"},
        {"control character",
         "123\x01"
         "567",
         0, 0, nullptr, "'\\x01' is not a valid integer value"},
        {"byte above ASCII", "1234567", 0, 1, "\xB2", "'\\xB2' is not a valid integer value"},
        {"DEL", "1234567", 0, 1, "\x7F", "'\\x7F' is not a valid integer value"},
        {"LF low byte of a negative count", "1234567", 0x0D, -246, nullptr,
         "value 0x0D followed by count byte 0x0A would end the frame early; count -246 cannot "
         "be sent with value 0x0D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device_->clear_received();
        char* reply = nullptr;
        const Millis took = timed([&] {
            reply = WriteSet(c.fixed, static_cast<std::uint8_t>(c.value), c.count, c.digits);
        });
        EXPECT_EQ(reply, nullptr);
        EXPECT_EQ(GetErrorText(), c.message);
        EXPECT_LT(took.count(), late_tolerance_ms(50.0)) << "a refusal reads no window";
        EXPECT_TRUE(line_bytes_then_marker().empty());
    }
}

TEST_F(DeviceCommands, ErrorTextStaysUntilTheNextRefusal) {
    EXPECT_EQ(WriteSet("abcdefg", 0, 0, nullptr), nullptr);
    OwnedReply accepted(WriteSet("0000000", 0, 0, nullptr));
    ASSERT_NE(accepted.get(), nullptr);
    OwnedReply version(GetVer());
    EXPECT_STREQ(GetErrorText(), "'a' is not a valid integer value");
}

TEST_F(DeviceCommands, NoPortMeansEmptyRepliesAndNothingSent) {
    ASSERT_TRUE(CloseCommPort());
    for (char* (*command)() : {GetVer, ReadSet, SetDefault}) {
        OwnedReply reply(command());
        ASSERT_NE(reply.get(), nullptr);
        EXPECT_EQ(reply.length(), 0);
        EXPECT_TRUE(reply.zero_after_data());
    }
    OwnedReply written(WriteSet("1234567", 1, 1, "1"));
    ASSERT_NE(written.get(), nullptr);
    EXPECT_EQ(written.length(), 0);
    EXPECT_TRUE(device_->received().empty());
}

}  // namespace
}  // namespace zelvo::tests
