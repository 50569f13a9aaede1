// The serial link's logic against a scripted backend: which platform calls are made, in which
// order, and what each failure leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZelvoDll.h"
#include "fake/fake_port.h"

namespace {

using Calls = std::vector<std::string>;

class FakeBackend : public ::testing::Test {
  protected:
    void SetUp() override {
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

TEST_F(FakeBackend, FailuresLeaveTheStatePartsExpect) {
    struct Case {
        const char* name;
        void (*arrange)(zelvo::fake::Script&);
        Calls open_calls;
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
    zelvo::fake::calls().clear();
    EXPECT_TRUE(CloseCommPort());
    EXPECT_EQ(calls(), (Calls{"purge:1", "close:1"}));
}

TEST_F(FakeBackend, ReopenClosesTheEarlierPortFirst) {
    ASSERT_TRUE(OpenCommPort("COM1"));
    ASSERT_TRUE(OpenCommPort("COM2"));
    EXPECT_EQ(calls(), (Calls{"open:COM1", "settings:1", "timeouts:1", "purge:1", "close:1",
                              "open:COM2", "settings:2", "timeouts:2"}));
    zelvo::fake::calls().clear();
    EXPECT_TRUE(CloseCommPort());
    EXPECT_EQ(calls(), (Calls{"purge:2", "close:2"}));
}

TEST_F(FakeBackend, FailedWriteReturnsZero) {
    ASSERT_TRUE(OpenCommPort("COM1"));
    zelvo::fake::script().write_fails = true;
    EXPECT_EQ(PortWrite("AT\r\n"), 0);
    zelvo::fake::script().write_fails = false;
    EXPECT_EQ(PortWrite("AT\r\n"), 4);
}

TEST_F(FakeBackend, FailingReadIsRetriedABoundedNumberOfTimes) {
    ASSERT_TRUE(OpenCommPort("COM1"));
    zelvo::fake::calls().clear();
    zelvo::fake::script().read_fails = true;
    char* reply = PortRead();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ReplyLength(reply), 0);
    EXPECT_EQ(calls(), (Calls{"read:1", "read:1", "read:1"}));
    ReleaseReply(reply);
}

TEST_F(FakeBackend, BytesBeforeAReadFailureAreKept) {
    ASSERT_TRUE(OpenCommPort("COM1"));
    zelvo::fake::calls().clear();
    zelvo::fake::script().read_fails = true;
    zelvo::fake::script().read_fail_bytes = 3;
    char* reply = PortRead();
    EXPECT_EQ(std::string(reply), "xxx");
    EXPECT_EQ(ReplyLength(reply), 3);
    EXPECT_EQ(calls(), (Calls{"read:1"}));
    ReleaseReply(reply);
}

TEST_F(FakeBackend, NoPortMeansNoPlatformCalls) {
    EXPECT_EQ(PortWrite("AT\r\n"), 0);
    char* reply = GetVer();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ReplyLength(reply), 0);
    EXPECT_TRUE(calls().empty());
    ReleaseReply(reply);
}

}  // namespace
