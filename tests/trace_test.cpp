// ZelvoSetTrace: what a host sees of its port's line, and when.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "ZelvoDll.h"
#include "support/scripted_replies.h"
#include "support/time_slack.h"

namespace zelvo::tests {
namespace {

struct Event {
    int32_t event;
    std::string data;
    int32_t length;
    int64_t us;
};

void ZELVO_CALL record(void* context, int32_t event, const uint8_t* data, int32_t length,
                       int64_t microseconds) {
    auto& events = *static_cast<std::vector<Event>*>(context);
    events.push_back({event,
                      data != nullptr ? std::string(reinterpret_cast<const char*>(data),
                                                    static_cast<std::size_t>(length))
                                      : std::string(),
                      length, microseconds});
}

class Trace : public ::testing::Test {
  protected:
    void SetUp() override {
        port_ = ZelvoOpen(device_.slave_path().c_str());
        ASSERT_NE(port_, nullptr);
        ASSERT_TRUE(ZelvoSetTrace(port_, record, &events_));
    }
    void TearDown() override { ZelvoClose(port_); }
    void exchange(const std::string& text, int32_t capacity = 64) {
        const std::string frame = text + "\r\n";
        ZelvoWrite(port_, frame.data(), static_cast<int32_t>(frame.size()));
        std::vector<char> buffer(static_cast<std::size_t>(capacity));
        ZelvoRead(port_, buffer.data(), capacity);
    }
    zelvo::sim::DeviceLine device_{zelvo::tests::scripted_reply};
    ZelvoPort* port_ = nullptr;
    std::vector<Event> events_;
};

TEST_F(Trace, ChunksComeEachWithItsOwnTimeAndTheWindowEndsAGapLater) {
    exchange("CHUNKS");  // "ab", "cd", "ef\r\n", 60 ms apart
    ASSERT_EQ(events_.size(), 6u);
    EXPECT_EQ(events_[0].event, ZELVO_TRACE_WRITE);
    // The window begins once the frame is out, before its first byte.
    EXPECT_EQ(events_[1].event, ZELVO_TRACE_WINDOW_START);
    EXPECT_GE(events_[1].us, events_[0].us);
    events_.erase(events_.begin() + 1);
    EXPECT_EQ(events_[0].data, "CHUNKS\r\n");
    const char* chunks[] = {"ab", "cd", "ef\r\n"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events_[1 + i].event, ZELVO_TRACE_RECEIVED);
        EXPECT_EQ(events_[1 + i].data, chunks[i]);
    }
    // Sent 60 ms apart. A read may come late, but each came before the next chunk was sent (or
    // the two would be one run), so the first and the last are at least 60 ms apart; loose
    // above.
    EXPECT_GT(events_[2].us, events_[1].us);
    EXPECT_GT(events_[3].us, events_[2].us);
    EXPECT_GE(events_[3].us - events_[1].us, 55'000);
    EXPECT_LT(events_[2].us - events_[1].us, late_tolerance_ms(200.0) * 1000);
    EXPECT_EQ(events_[4].event, ZELVO_TRACE_WINDOW_END);
    EXPECT_EQ(events_[4].length, ZELVO_READ_GAP);
    EXPECT_GE(events_[4].us - events_[3].us, 100'000);
    EXPECT_LT(events_[4].us - events_[3].us, late_tolerance_ms(250.0) * 1000);
}

TEST_F(Trace, SilenceIsOneWindowEndAtTheTotal) {
    exchange("SILENT");
    ASSERT_EQ(events_.size(), 3u);
    EXPECT_EQ(events_[1].event, ZELVO_TRACE_WINDOW_START);
    EXPECT_EQ(events_[2].event, ZELVO_TRACE_WINDOW_END);
    EXPECT_EQ(events_[2].length, ZELVO_READ_TIMEOUT);
    EXPECT_GE(events_[2].us - events_[1].us, 1'324'000);
    EXPECT_LT(events_[2].us - events_[1].us, (1324.0 + late_tolerance_ms(276.0)) * 1000);
}

TEST_F(Trace, ADeviceGoingAwayIsSeenAndNothingIsTracedThatNeverWentOut) {
    exchange("HANGUP");  // "partial", then the device goes away
    exchange("AFTER");   // refused at once: the device has gone
    EXPECT_EQ(ZelvoWrite(port_, "AT", 2), ZELVO_REFUSED);
    ASSERT_GE(events_.size(), 4u);
    std::vector<int32_t> kinds;
    for (const Event& e : events_) {
        kinds.push_back(e.event);
    }
    // The later calls fail at once: no frame went out and no window ran, so nothing is traced.
    EXPECT_EQ(kinds, (std::vector<int32_t>{ZELVO_TRACE_WRITE, ZELVO_TRACE_WINDOW_START,
                                           ZELVO_TRACE_RECEIVED, ZELVO_TRACE_WINDOW_END,
                                           ZELVO_TRACE_DEVICE_GONE}));
    EXPECT_EQ(events_[2].data, "partial");
    EXPECT_EQ(events_[3].length, ZELVO_READ_DEVICE_GONE);
    EXPECT_EQ(events_[4].length, EIO);
}

TEST_F(Trace, TurnedOffItSeesNothingMore) {
    ASSERT_TRUE(ZelvoSetTrace(port_, nullptr, nullptr));
    exchange("CHUNKS");
    EXPECT_TRUE(events_.empty());
    EXPECT_FALSE(ZelvoSetTrace(nullptr, record, &events_));
}

}  // namespace
}  // namespace zelvo::tests
