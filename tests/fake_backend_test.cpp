// The serial link's logic against a scripted backend: which platform calls are made, in which
// order, and what each failure leaves behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "ZelvoDll.h"
#include "fake/fake_transport.h"

namespace zelvo::tests {
namespace {

using Calls = std::vector<std::string>;

class FakeBackend : public ::testing::Test {
  protected:
    void SetUp() override {
        // The close comes before the reset: a port left open would log its close, and the reset
        // then wipes that entry and restarts the numbers at 1.
        CloseCommPort();
        zelvo::fake::reset();
    }
    void TearDown() override { CloseCommPort(); }
    static const Calls& calls() { return zelvo::fake::calls(); }
};

TEST_F(FakeBackend, OpenAppliesSettingsThenTimeouts) {
    EXPECT_TRUE(OpenCommPort("COM1"));
    EXPECT_EQ(calls(), (Calls{"open:COM1", "settings:1", "timeouts:1"}));
}

TEST_F(FakeBackend, AFailedOpenHoldsNoPortButRefusedSettingsLeaveItOpenForClose) {
    struct Case {
        const char* name;
        void (*arrange)(zelvo::fake::Script&);
        Calls open_calls;
        // The result expected of the first CloseCommPort; a second one must return false in every
        // case.
        bool close_result;  // true: the port stayed open
    };
    const Case cases[] = {
        {"open fails", [](auto& s) { s.open_fails = true; }, {"open:COM1"}, false},
        {"settings refused",
         [](auto& s) { s.line_settings_fail = true; },
         {"open:COM1", "settings:1"},
         true},
        {"timeouts refused",
         [](auto& s) { s.timeouts_fail = true; },
         {"open:COM1", "settings:1", "timeouts:1"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The numbers must restart for each case, because the expected calls all name transport 1.
        zelvo::fake::reset();
        c.arrange(zelvo::fake::script());
        EXPECT_FALSE(OpenCommPort("COM1"));
        EXPECT_EQ(calls(), c.open_calls);
        EXPECT_EQ(CloseCommPort(), c.close_result);
        EXPECT_FALSE(CloseCommPort());
    }
}

TEST_F(FakeBackend, CloseWithNoPortCallsNothing) {
    EXPECT_FALSE(CloseCommPort());
    EXPECT_TRUE(calls().empty());
}

TEST_F(FakeBackend, ClosePurgesBeforeClosing) {
    ASSERT_TRUE(OpenCommPort("COM1"));
    // Drops the three entries made by the open, so that the comparison covers CloseCommPort alone.
    zelvo::fake::calls().clear();
    EXPECT_TRUE(CloseCommPort());
    EXPECT_EQ(calls(), (Calls{"close:1"}));
}

TEST_F(FakeBackend, ReopenClosesTheEarlierPortFirst) {
    ASSERT_TRUE(OpenCommPort("COM1"));
    ASSERT_TRUE(OpenCommPort("COM2"));
    // "close:1" stands before "open:COM2": the earlier port is released before the new one is
    // opened. The second transport gets number 2 because the counter goes on until reset().
    EXPECT_EQ(calls(), (Calls{"open:COM1", "settings:1", "timeouts:1", "close:1", "open:COM2",
                              "settings:2", "timeouts:2"}));
    zelvo::fake::calls().clear();
    EXPECT_TRUE(CloseCommPort());
    EXPECT_EQ(calls(), (Calls{"close:2"}));
}

// A failed write or a read that keeps failing means the device went away: the dead handle is
// released at once, and until CloseCommPort the port answers without touching the platform.
TEST_F(FakeBackend, DeviceGoneReleasesTheHandleAtOnce) {
    struct Case {
        const char* name;
        void (*fail)(zelvo::fake::Script&);
        int32_t (*call)();  // the call that meets the failure
        Calls calls;        // the platform calls it makes
    };
    const Case cases[] = {
        {"write fails",
         [](auto& s) { s.write_fails = true; },
         [] { return PortWrite("AT\r\n"); },
         {"write:1", "close:1"}},
        {"read keeps failing, tried a bounded number of times",
         [](auto& s) { s.read_fails = true; },
         [] {
             char* reply = PortRead();
             // The length is taken before the release, while the buffer is still valid. Returning
             // it lets the read case share one function type with PortWrite, and for both of them
             // failure is 0.
             const int32_t length = ReplyLength(reply);
             ReleaseReply(reply);
             return length;
         },
         {"read:1", "read:1", "read:1", "close:1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zelvo::fake::reset();
        ASSERT_TRUE(OpenCommPort("COM1"));
        zelvo::fake::calls().clear();
        // The failure is set after the open, so that the open succeeds and only the call under
        // test meets it.
        c.fail(zelvo::fake::script());
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(calls(), c.calls);
        int32_t error = 0;
        EXPECT_EQ(LastReadEnd(&error), ZELVO_READ_DEVICE_GONE);
        // The value is the errno that the fake sets when it fails, carried through to LastReadEnd.
        EXPECT_EQ(error, EIO);

        // The device is back, but this port stays gone until it is closed and opened again.
        zelvo::fake::script() = zelvo::fake::Script{};
        zelvo::fake::script().window = {'O', 'K'};
        zelvo::fake::calls().clear();
        EXPECT_EQ(PortWrite("AT\r\n"), 0);
        char* reply = GetVer();
        EXPECT_EQ(ReplyLength(reply), 0);
        ReleaseReply(reply);
        EXPECT_TRUE(CloseCommPort());
        EXPECT_TRUE(calls().empty()) << "no call on the released handle";
        // Closing also clears the recorded end, so the earlier DEVICE_GONE does not outlive the
        // port.
        EXPECT_EQ(LastReadEnd(nullptr), ZELVO_READ_NONE);

        ASSERT_TRUE(OpenCommPort("COM1"));
        // The result counts the terminator: A, T, CR and LF make 4.
        EXPECT_EQ(PortWrite("AT\r\n"), 4);
        reply = PortRead();
        EXPECT_EQ(std::string(reply), "OK");
        // Two bytes do not fill the window, so the fake reports a gap and not a full window.
        EXPECT_EQ(LastReadEnd(nullptr), ZELVO_READ_GAP);
        ReleaseReply(reply);
        CloseCommPort();
    }
}

// Unlike the case above, where three empty failures come before the close, a failure that brings
// data ends the read at once: one "read:1", then "close:1". The three bytes are still returned,
// together with the DEVICE_GONE end.
TEST_F(FakeBackend, BytesBeforeAReadFailureAreKept) {
    ASSERT_TRUE(OpenCommPort("COM1"));
    zelvo::fake::calls().clear();
    zelvo::fake::script().read_fails = true;
    zelvo::fake::script().read_fail_bytes = 3;
    char* reply = PortRead();
    EXPECT_EQ(std::string(reply), "xxx");
    EXPECT_EQ(ReplyLength(reply), 3);
    EXPECT_EQ(calls(), (Calls{"read:1", "close:1"}));
    EXPECT_EQ(LastReadEnd(nullptr), ZELVO_READ_DEVICE_GONE);
    ReleaseReply(reply);
}

// Even with no port GetVer returns a buffer, not null, so the caller can measure and release it as
// usual.
TEST_F(FakeBackend, NoPortMeansNoPlatformCalls) {
    EXPECT_EQ(PortWrite("AT\r\n"), 0);
    char* reply = GetVer();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ReplyLength(reply), 0);
    EXPECT_TRUE(calls().empty());
    ReleaseReply(reply);
}

}  // namespace
}  // namespace zelvo::tests
