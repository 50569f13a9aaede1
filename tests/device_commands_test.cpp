// The four device commands: the frames they put on the line, and WriteSet's refusals.
#include <string>
#include <vector>

#include "support/command_cases.h"
#include "support/device_test.h"
#include "support/export_named.h"

namespace zelvo::tests {
namespace {

using sim::Micros;

// These tests call the exported command functions, which work on one process-wide port, and
// compare what the simulated device received with the frames in the case tables. The base SetUp()
// must run first, since the fixture then replaces the device's answer with an immediate "ACK". The
// received bytes pile up across calls, so each table loop clears them before its next case.
// Refusals come back as a null reply with a text from GetErrorText().
class DeviceCommands : public DeviceTest {
  protected:
    void SetUp() override {
        DeviceTest::SetUp();
        answer_with({{Micros{0}, sim::to_bytes("ACK\r\n"), {}}});
    }
};

Bytes bytes_of(const FrameText& frame) {
    const std::string text = frame_bytes(frame);
    return Bytes(text.begin(), text.end());
}

using ShortCommandCall = char* (*)();

TEST_F(DeviceCommands, ShortCommandsSendTheirFrameAndReturnTheReply) {
    for (const ShortCommandCase& c : kShortCommands) {
        SCOPED_TRACE(c.name);
        device_->clear_received();
        // Looked up by its exported name, so a missing export stops the test before a null pointer
        // is called.
        const auto command = export_named<ShortCommandCall>(c.name);
        ASSERT_NE(command, nullptr);
        OwnedReply reply(command());
        EXPECT_EQ(reply.text(), "ACK\r\n");
        EXPECT_EQ(device_->received(), bytes_of(c.frame));
    }
}

TEST_F(DeviceCommands, WriteSetFrames) {
    for (const WriteSetFrameCase& c : kWriteSetFrames) {
        SCOPED_TRACE(c.name);
        device_->clear_received();
        // Kept in a named variable because the call takes a pointer into it; a null digits
        // argument is a separate case from an empty string.
        const std::string digits = c.digits.string();
        OwnedReply reply(WriteSet("1234567", static_cast<std::uint8_t>(c.value), c.count,
                                  c.digits.null() ? nullptr : digits.c_str()));
        ASSERT_NE(reply.get(), nullptr) << GetErrorText();
        EXPECT_EQ(reply.text(), "ACK\r\n");
        EXPECT_EQ(device_->received(), bytes_of(c.frame));
    }
    // The table's own bounds: the shortest frame, and one that fills the 512 bytes.
    EXPECT_EQ(bytes_of(kWriteSetFrames[1].frame).size(), 14u);
    // Both checks go by position: index 1 must stay the 14-byte frame and the last row the
    // 512-byte one when rows are added.
    EXPECT_EQ(bytes_of(std::end(kWriteSetFrames)[-1].frame).size(), 512u);
}

TEST_F(DeviceCommands, WriteSetRefusalsSendNothing) {
    for (const WriteSetRefusalCase& c : kWriteSetRefusals) {
        SCOPED_TRACE(c.name);
        device_->clear_received();
        const std::string digits = c.digits.string();
        char* reply = nullptr;
        const Millis took = timed([&] {
            reply = WriteSet(c.fixed, static_cast<std::uint8_t>(c.value), c.count,
                             c.digits.null() ? nullptr : digits.c_str());
        });
        EXPECT_EQ(reply, nullptr);
        EXPECT_EQ(GetErrorText(), std::string(c.message));
        // An accepted command would go on to wait for a reply.
        EXPECT_LT(took.count(), late_tolerance_ms(50.0)) << "a refusal reads no window";
        EXPECT_TRUE(line_bytes_then_marker().empty());
    }
}

TEST_F(DeviceCommands, ErrorTextStaysUntilTheNextRefusal) {
    EXPECT_EQ(WriteSet("abcdefg", 0, 0, nullptr), nullptr);
    // Seven digits with a count of 0 and null digits are accepted.
    OwnedReply accepted(WriteSet("0000000", 0, 0, nullptr));
    ASSERT_NE(accepted.get(), nullptr);
    OwnedReply version(GetVer());
    // Neither success cleared the text, so a caller must tell a refusal by the null reply and not
    // by the text.
    EXPECT_STREQ(GetErrorText(), "'a' is not a valid integer value");
}

TEST_F(DeviceCommands, NoPortMeansEmptyRepliesAndNothingSent) {
    ASSERT_TRUE(CloseCommPort());
    for (char* (*command)() : {GetVer, ReadSet, SetDefault}) {
        OwnedReply reply(command());
        // Without a port the reply is empty but not null; null is kept for refused arguments.
        ASSERT_NE(reply.get(), nullptr);
        EXPECT_EQ(reply.length(), 0);
        EXPECT_TRUE(reply.zero_after_data());
    }
    // The arguments are valid, so the empty result comes from the closed port alone.
    OwnedReply written(WriteSet("1234567", 1, 1, "1"));
    ASSERT_NE(written.get(), nullptr);
    EXPECT_EQ(written.length(), 0);
    EXPECT_TRUE(device_->received().empty());
}

}  // namespace
}  // namespace zelvo::tests
