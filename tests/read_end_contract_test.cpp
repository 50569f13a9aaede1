// The contract every API states the same way, from outside: each reply shape of the shared
// table gives the same bytes and read end through the handle API and the classic one; a gone
// port reports its recorded error on every later call; a refusal is ZELVO_REFUSED and leaves
// errno alone.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ZelvoDll.h"
#include "support/reply_shapes.h"
#include "support/scripted_replies.h"

namespace zelvo::tests {
namespace {

using zelvo::tests::kReplyShapes;
using zelvo::tests::ReplyShape;

// ZelvoWrite refuses data that lacks the closing CR LF, so every scripted request gets it here.
std::string framed(const char* text) {
    return std::string(text) + "\r\n";
}

// What is left of a reply after its window: the trickle's tail still coming, or bytes beyond
// the capacity.
void drop_the_rest(const ReplyShape& shape, const std::function<void()>& purge) {
    // Purging at once would miss the bytes still on their way, and they would then be read as the
    // start of the next shape's reply. The sleep lets them arrive first.
    if (std::strcmp(shape.frame, "TRICKLE") == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    }
    // The caller supplies the way to discard: ZelvoPurge for a handle, one more PortRead for the
    // classic API.
    purge();
}

// One port serves all the shapes in turn, so each pass must leave the line empty for the next. The
// buffer is sized to the shape's own capacity, which is what lets a shape end as full.
TEST(ReadEndContract, EachReplyShapeEndsAlikeThroughTheHandleApi) {
    zelvo::sim::DeviceLine device(zelvo::tests::scripted_reply);
    ZelvoPort* port = ZelvoOpen(device.slave_path().c_str());
    ASSERT_NE(port, nullptr) << ZelvoErrorText(nullptr);
    // Checked before the first read, because the loop below replaces this state with the end of
    // each window.
    EXPECT_EQ(ZelvoLastReadEnd(port, nullptr), ZELVO_READ_NONE);
    for (const ReplyShape& shape : kReplyShapes) {
        SCOPED_TRACE(shape.frame);
        const std::string frame = framed(shape.frame);
        const auto size = static_cast<int32_t>(frame.size());
        ASSERT_EQ(ZelvoWrite(port, frame.data(), size), size);
        std::vector<char> buffer(static_cast<std::size_t>(shape.capacity));
        const int32_t n = ZelvoRead(port, buffer.data(), shape.capacity);
        EXPECT_GE(n, static_cast<int32_t>(shape.least));
        EXPECT_LE(n, static_cast<int32_t>(shape.most));
        // Starts at -1 so that the 0 expected below proves the call stored a value.
        int32_t error = -1;
        EXPECT_EQ(ZelvoLastReadEnd(port, &error), shape.end);
        EXPECT_EQ(error, 0);
        drop_the_rest(shape, [&] { EXPECT_TRUE(ZelvoPurge(port)); });
    }
    EXPECT_TRUE(ZelvoClose(port));
}

TEST(ReadEndContract, EachReplyShapeEndsAlikeThroughTheClassicApi) {
    zelvo::sim::DeviceLine device(zelvo::tests::scripted_reply);
    ASSERT_TRUE(OpenCommPort(device.slave_path().c_str()));
    for (const ReplyShape& shape : kReplyShapes) {
        SCOPED_TRACE(shape.frame);
        const std::string frame = framed(shape.frame);
        ASSERT_EQ(PortWrite(frame.c_str()), static_cast<int32_t>(frame.size()));
        // PortRead hands over a buffer that the caller must release. Its length is taken first,
        // because the pointer may not be used after ReleaseReply.
        char* reply = PortRead();
        ASSERT_NE(reply, nullptr);
        const int32_t n = ReplyLength(reply);
        ReleaseReply(reply);
        // There is no upper bound as in the handle test: shape.capacity does not limit a classic
        // window, so it may hold more than shape.most.
        EXPECT_GE(n, static_cast<int32_t>(shape.classic_least));
        // A shape that ends as full only because its capacity is below ZELVO_REPLY_MAX_LENGTH has
        // room to spare here, so its window closes on the gap after the last byte. A shape that is
        // full at ZELVO_REPLY_MAX_LENGTH or more keeps its end.
        const int32_t end = shape.capacity < ZELVO_REPLY_MAX_LENGTH && shape.end == ZELVO_READ_FULL
                                ? ZELVO_READ_GAP  // the whole reply fits the classic window
                                : shape.end;
        int32_t error = -1;
        EXPECT_EQ(LastReadEnd(&error), end);
        EXPECT_EQ(error, 0);
        // The classic API has no purge: a window reads what is left.
        drop_the_rest(shape, [] { ReleaseReply(PortRead()); });
    }
    EXPECT_TRUE(CloseCommPort());
}

TEST(ReadEndContract, AGonePortReportsItsRecordedErrorOnEveryLaterCall) {
    zelvo::sim::DeviceLine device(zelvo::tests::scripted_reply);
    ZelvoPort* port = ZelvoOpen(device.slave_path().c_str());
    ASSERT_NE(port, nullptr);
    const std::string hangup = framed("HANGUP");
    // "HANGUP" is 6 characters and CR LF adds 2, hence 8.
    ASSERT_EQ(ZelvoWrite(port, hangup.data(), static_cast<int32_t>(hangup.size())), 8);
    char buffer[64];
    // The read that meets the failure still returns its 7 bytes as a success; only the read end
    // queried next tells that the device has gone. Later reads return ZELVO_DEVICE_GONE instead.
    EXPECT_EQ(ZelvoRead(port, buffer, sizeof buffer), 7) << "bytes before the failure are kept";
    int32_t recorded = 0;
    EXPECT_EQ(ZelvoLastReadEnd(port, &recorded), ZELVO_READ_DEVICE_GONE);
    EXPECT_EQ(recorded, EIO);
    const struct {
        const char* call;
        std::function<int32_t()> run;
    } calls[] = {
        {"ZelvoRead", [&] { return ZelvoRead(port, buffer, sizeof buffer); }},
        {"ZelvoWrite", [&] { return ZelvoWrite(port, "AT\r\n", 4); }},
        {"ZelvoGetVer", [&] { return ZelvoGetVer(port, buffer, sizeof buffer); }},
        {"ZelvoWriteSet",
         [&] { return ZelvoWriteSet(port, "1234567", 1, 0, "", buffer, sizeof buffer); }},
        {"ZelvoRead again", [&] { return ZelvoRead(port, buffer, sizeof buffer); }},
        {"ZelvoPurge", [&] { return ZelvoPurge(port) ? 0 : ZELVO_DEVICE_GONE; }},
    };
    // The calls run in table order on the same port. ZelvoRead comes a second time after the write
    // and the commands, to show that they leave the recorded error in place. ZelvoPurge returns
    // only success or failure, so its entry turns a failure into ZELVO_DEVICE_GONE to fit the
    // shared check.
    for (const auto& c : calls) {
        SCOPED_TRACE(c.call);
        // Cleared before each call, or the EIO left by the previous one would satisfy the check.
        errno = 0;
        EXPECT_EQ(c.run(), ZELVO_DEVICE_GONE);
        EXPECT_EQ(errno, EIO) << "every failure sets errno, not only the first";
        // Calls that are not reads must leave the read end as it was too, so it is queried after
        // every entry.
        EXPECT_EQ(ZelvoLastReadEnd(port, &recorded), ZELVO_READ_DEVICE_GONE);
        EXPECT_EQ(recorded, EIO);
    }
    EXPECT_TRUE(ZelvoClose(port));
}

TEST(ReadEndContract, RefusalsAreTheOneResultAndLeaveErrnoAlone) {
    zelvo::sim::DeviceLine device(zelvo::tests::scripted_reply);
    ZelvoPort* port = ZelvoOpen(device.slave_path().c_str());
    ASSERT_NE(port, nullptr);
    // The first port still holds the line, so this second open has to fail and give null.
    ZelvoPort* closed = ZelvoOpen(device.slave_path().c_str());
    ASSERT_EQ(closed, nullptr) << "exclusive";
    char buffer[16];
    const struct {
        const char* call;
        std::function<int32_t()> run;
    } calls[] = {
        {"write of NULL data", [&] { return ZelvoWrite(port, nullptr, 4); }},
        {"write without CR LF", [&] { return ZelvoWrite(port, "AT", 2); }},
        {"write of a negative length", [&] { return ZelvoWrite(port, "AT\r\n", -1); }},
        {"write on NULL", [&] { return ZelvoWrite(nullptr, "AT\r\n", 4); }},
        {"read into NULL", [&] { return ZelvoRead(port, nullptr, 4); }},
        {"read of a negative capacity", [&] { return ZelvoRead(port, buffer, -1); }},
        {"command on NULL", [&] { return ZelvoGetVer(nullptr, buffer, sizeof buffer); }},
        {"bad digits", [&] { return ZelvoWriteSet(port, "12x4567", 1, 0, "", buffer, 16); }},
        {"read end of NULL", [&] { return ZelvoLastReadEnd(nullptr, nullptr); }},
        {"purge of NULL", [&] { return ZelvoPurge(nullptr) ? 0 : ZELVO_REFUSED; }},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.call);
        // A value preset by the test, so any write to errno during a refusal shows, even one that
        // sets it to 0.
        errno = 12345;
        EXPECT_EQ(c.run(), ZELVO_REFUSED);
        EXPECT_EQ(errno, 12345);
    }
    // Checked after the whole table, so it covers the refused writes and the ZelvoWriteSet with
    // bad digits: they are turned down before any byte is sent.
    EXPECT_TRUE(device.received().empty()) << "nothing reached the line";
    EXPECT_TRUE(ZelvoClose(port));
    // The same arguments would be a valid write on an open port, so the refusal comes from the
    // handle alone.
    EXPECT_EQ(ZelvoWrite(port, "AT\r\n", 4), ZELVO_REFUSED) << "a closed handle";
    EXPECT_EQ(ZelvoLastReadEnd(port, nullptr), ZELVO_REFUSED);
    EXPECT_FALSE(ZelvoPurge(port));
}

TEST(ReadEndContract, TheLibrarySaysItsVersion) {
    // The library's string must match both the version given by the build and the three numbers in
    // the header. Numbers 1, 2 and 3 would have to read "1.2.3", with no prefix or suffix.
    EXPECT_STREQ(ZelvoLibraryVersion(), ZELVO_PROJECT_VERSION);
    const std::string header = std::to_string(ZELVO_VERSION_MAJOR) + "." +
                               std::to_string(ZELVO_VERSION_MINOR) + "." +
                               std::to_string(ZELVO_VERSION_PATCH);
    EXPECT_EQ(header, ZelvoLibraryVersion());
}

}  // namespace
}  // namespace zelvo::tests
