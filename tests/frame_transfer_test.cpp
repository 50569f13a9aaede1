// PortWrite and PortRead against a device on a pseudo-terminal.
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "support/cpu_time.h"
#include "support/device_test.h"

namespace zelvo::tests {
namespace {

using sim::Chunk;
using sim::Micros;
using std::chrono::milliseconds;

// Tolerances: these machines are noisy, so lower bounds are tight and upper bounds are loose.
constexpr double kGapMs = 100.0;
// The longest a read window lasts, counted from the start of the read, whether the line is silent
// or bytes keep coming.
constexpr double kTotalMs = 1324.0;
// Added to upper bounds only; lower bounds allow 1 ms. It is not constexpr because a function
// works it out at startup.
const double kLateMs = late_tolerance_ms();

using FrameTransfer = DeviceTest;

// PortWrite gets no length, so it must find the end itself: the first CR directly followed by LF.
// Zero bytes do not stop it, and the result includes the terminator. In "bytes after the end", 41
// 0D 0A gives 3, although the buffer holds seven bytes and a second CR LF.
TEST_F(FrameTransfer, WriteSendsUpToTheFirstCrLf) {
    struct Case {
        const char* name;
        Bytes buffer;  // what the caller's memory holds
        int sent;      // bytes that reach the line and PortWrite's result
    };
    const std::vector<Case> cases = {
        {"plain", frame_of({0x41, 0x54, 0x0D, 0x0A}), 4},
        {"zero bytes before the end", frame_of({0x00, 0x41, 0x00, 0x0D, 0x0A}), 5},
        {"lone CR and lone LF", frame_of({0x31, 0x0D, 0x32, 0x0A, 0x33, 0x0D, 0x0A}), 7},
        {"terminator only", frame_of({0x0D, 0x0A}), 2},
        {"bytes after the end", frame_of({0x41, 0x0D, 0x0A, 0x42, 0x43, 0x0D, 0x0A}), 3},
        {"LF CR is no end", frame_of({0x0A, 0x0D, 0x0D, 0x0A}), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device_->clear_received();
        EXPECT_EQ(PortWrite(reinterpret_cast<const char*>(c.buffer.data())), c.sent);
        // The expected bytes are the first c.sent of the buffer, so one number in the table checks
        // both the result and what went out.
        const Bytes expected(c.buffer.begin(), c.buffer.begin() + c.sent);
        EXPECT_EQ(line_bytes_then_marker(), expected);
    }
}

TEST_F(FrameTransfer, WriteScansAtMostTheFrameBound) {
    // Terminator ending exactly at the bound: the whole frame goes out.
    std::vector<char> at_bound(ZELVO_FRAME_MAX_LENGTH, 'a');
    // CR and LF take the last two places, indexes 65534 and 65535 of a 65536-byte frame, so the
    // terminator counts as part of the bound.
    at_bound[ZELVO_FRAME_MAX_LENGTH - 2] = '\r';
    at_bound[ZELVO_FRAME_MAX_LENGTH - 1] = '\n';
    device_->clear_received();
    EXPECT_EQ(PortWrite(at_bound.data()), ZELVO_FRAME_MAX_LENGTH);
    EXPECT_EQ(line_bytes_then_marker().size(), static_cast<std::size_t>(ZELVO_FRAME_MAX_LENGTH));

    // One byte later is past the bound: refused, nothing sent. The buffer is exactly as long as
    // the scan may read, so a scan past the bound would show under the sanitizers.
    auto past = std::make_unique<char[]>(ZELVO_FRAME_MAX_LENGTH);
    std::memset(past.get(), 'a', ZELVO_FRAME_MAX_LENGTH);
    // The CR sits in the last byte that may be read, and its LF would be the first one beyond. The
    // scan must give up there without looking at the next byte.
    past[ZELVO_FRAME_MAX_LENGTH - 1] = '\r';
    device_->clear_received();
    EXPECT_EQ(PortWrite(past.get()), 0);
    EXPECT_STREQ(GetErrorText(), "frame has no CR LF within its first 65536 bytes");
    EXPECT_TRUE(line_bytes_then_marker().empty());
}

TEST_F(FrameTransfer, WriteRefusesNullAndNeedsAnOpenPort) {
    EXPECT_EQ(PortWrite(nullptr), 0);
    EXPECT_STREQ(GetErrorText(), "frame is null");
    EXPECT_TRUE(CloseCommPort());
    EXPECT_EQ(PortWrite("AT\r\n"), 0);
    // The text is still that of the null frame above: a write with no port returns 0 but leaves
    // the last error text alone.
    EXPECT_STREQ(GetErrorText(), "frame is null") << "an unopened port is no refusal";
}

TEST_F(FrameTransfer, ReadWithNoPortIsAnEmptyBufferAtOnce) {
    ASSERT_TRUE(CloseCommPort());
    char* raw = nullptr;
    const Millis took = timed([&] { raw = PortRead(); });
    OwnedReply reply(raw);
    ASSERT_NE(reply.get(), nullptr);
    EXPECT_EQ(reply.length(), 0);
    EXPECT_TRUE(reply.zero_after_data());
    EXPECT_LT(took.count(), late_tolerance_ms(50.0));
}

TEST_F(FrameTransfer, SilentWindowEndsAtTheTotalTimeout) {
    char* raw = nullptr;
    const Millis took = timed([&] { raw = PortRead(); });
    OwnedReply reply(raw);
    EXPECT_EQ(reply.length(), 0);
    EXPECT_TRUE(reply.zero_after_data());
    EXPECT_GE(took.count(), kTotalMs - 1);
    EXPECT_LT(took.count(), kTotalMs + kLateMs);
    // Starts at -1 so that the 0 checked below proves LastReadEnd wrote the value.
    int32_t error = -1;
    EXPECT_EQ(LastReadEnd(&error), ZELVO_READ_TIMEOUT);
    EXPECT_EQ(error, 0);
}

// The 100 ms gap counts from the latest byte and only once a first byte has come. So "late start"
// survives 400 ms of silence, and the trickle, ten bytes 20 ms apart, stays one reply although it
// lasts longer than a gap.
TEST_F(FrameTransfer, WindowEndsAGapAfterTheLastByte) {
    struct Case {
        const char* name;
        std::vector<Chunk> chunks;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"one burst", {{Micros{0}, sim::to_bytes("VER 1.0\r\n"), {}}}, "VER 1.0\r\n"},
        {"late start", {{milliseconds(400), sim::to_bytes("LATE\r\n"), {}}}, "LATE\r\n"},
        {"chunks under the gap",
         {{Micros{0}, sim::to_bytes("ab"), {}},
          {milliseconds(60), sim::to_bytes("cd"), {}},
          {milliseconds(60), sim::to_bytes("ef\r\n"), {}}},
         "abcdef\r\n"},
        {"trickle", {{Micros{0}, sim::to_bytes("0123456789"), milliseconds(20)}}, "0123456789"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer_with(c.chunks);
        ASSERT_EQ(PortWrite("Q\r\n"), 3);
        OwnedReply reply(PortRead());
        // Taken straight after PortRead, so that the checks on the reply do not add to the
        // measured time.
        const auto returned = Clock::now();
        EXPECT_EQ(reply.text(), c.expected);
        EXPECT_TRUE(reply.zero_after_data());
        EXPECT_EQ(LastReadEnd(nullptr), ZELVO_READ_GAP);
        const auto last = device_->last_sent();
        ASSERT_TRUE(last.has_value());
        const Millis after_last = returned - *last;
        EXPECT_GE(after_last.count(), kGapMs - 1);
        EXPECT_LT(after_last.count(), kGapMs + kLateMs);
    }
}

// The 250 ms pause is longer than the 100 ms gap, so the first read ends during it. The second
// read starts in the rest of the pause and waits for its first byte, well within the total
// timeout.
TEST_F(FrameTransfer, GapLongerThanTheIntervalSplitsTheReply) {
    answer_with({{Micros{0}, sim::to_bytes("first"), {}},
                 {milliseconds(250), sim::to_bytes("second"), {}}});
    ASSERT_EQ(PortWrite("Q\r\n"), 3);
    OwnedReply first(PortRead());
    EXPECT_EQ(first.text(), "first");
    OwnedReply second(PortRead());
    EXPECT_EQ(second.text(), "second");
}

TEST_F(FrameTransfer, TrickleThatNeverPausesEndsAtTheTotalTimeout) {
    // Sixty bytes 40 ms apart would take about 2400 ms, and no pause reaches the gap, so only the
    // total timeout can end the read. About 1324 / 40 = 33 bytes fit, hence the bounds of 25 and
    // 40 below.
    answer_with({{Micros{0}, Bytes(60, 'z'), milliseconds(40)}});
    ASSERT_EQ(PortWrite("Q\r\n"), 3);
    char* raw = nullptr;
    const Millis took = timed([&] { raw = PortRead(); });
    OwnedReply reply(raw);
    EXPECT_GE(took.count(), kTotalMs - 1);
    EXPECT_LT(took.count(), kTotalMs + kLateMs);
    EXPECT_GT(reply.length(), 25);
    EXPECT_LT(reply.length(), 40);
}

TEST_F(FrameTransfer, LongReplyIsSplitAt1024AndTheRestComesNext) {
    Bytes long_reply(1500);
    for (std::size_t i = 0; i < long_reply.size(); ++i) {
        // The pattern runs from '!' to 'z' and repeats every 90 bytes. The split at 1024 falls
        // inside a run (1024 = 11 * 90 + 34), so a byte lost or doubled there shifts the rest and
        // the comparison fails.
        long_reply[i] = static_cast<std::uint8_t>('!' + i % 90);
    }
    answer_with({{Micros{0}, long_reply, {}}});
    ASSERT_EQ(PortWrite("Q\r\n"), 3);
    ASSERT_TRUE(device_->wait_for_received(3, milliseconds(1000)));
    std::this_thread::sleep_for(milliseconds(50));  // let the whole reply reach the queue

    char* raw = nullptr;
    const Millis took = timed([&] { raw = PortRead(); });
    OwnedReply first(raw);
    // The limit of 80 ms is below one gap, so a read that waited out a gap after the last byte
    // would fail here.
    EXPECT_LT(took.count(), kGapMs - 20) << "a full window ends at 1024 bytes, not at a gap";
    ASSERT_EQ(first.length(), ZELVO_REPLY_MAX_LENGTH);
    EXPECT_TRUE(first.zero_after_data());
    EXPECT_EQ(LastReadEnd(nullptr), ZELVO_READ_FULL);

    OwnedReply second(PortRead());
    // 1500 - 1024 = 476 bytes stay queued for the second read.
    ASSERT_EQ(second.length(), 1500 - ZELVO_REPLY_MAX_LENGTH);
    Bytes joined = first.bytes();
    const Bytes rest = second.bytes();
    joined.insert(joined.end(), rest.begin(), rest.end());
    EXPECT_EQ(joined, long_reply);
}

// The reply starts with a zero byte, so as a C string it would look empty; its bytes have to be
// taken by ReplyLength.
TEST_F(FrameTransfer, ReplyWithZeroBytesKeepsItsLength) {
    const Bytes with_zeros = frame_of({0x00, 0x41, 0x00, 0x00, 0x42, 0x0D, 0x0A});
    answer_with({{Micros{0}, with_zeros, {}}});
    ASSERT_EQ(PortWrite("Q\r\n"), 3);
    OwnedReply reply(PortRead());
    EXPECT_EQ(reply.bytes(), with_zeros);
    EXPECT_TRUE(reply.zero_after_data());
}

// Both replies are held at the same time, so their addresses must differ, and the second read must
// neither free nor overwrite the first.
TEST_F(FrameTransfer, EveryReadIsANewBufferThatStaysValid) {
    device_->send(sim::to_bytes("one"));
    OwnedReply first(PortRead());
    device_->send(sim::to_bytes("two"));
    OwnedReply second(PortRead());
    EXPECT_NE(first.get(), second.get());
    EXPECT_STREQ(first.get(), "one");
    EXPECT_STREQ(second.get(), "two");
}

TEST_F(FrameTransfer, BytesLeftFromAnEarlierExchangeComeFirst) {
    device_->send(sim::to_bytes("stale"));
    // Lets "stale" reach the port before the write. PortWrite does not discard waiting input, and
    // "fresh" follows within the gap, so one read returns both.
    std::this_thread::sleep_for(milliseconds(20));
    answer_with({{Micros{0}, sim::to_bytes("fresh"), {}}});
    ASSERT_EQ(PortWrite("Q\r\n"), 3);
    OwnedReply reply(PortRead());
    EXPECT_EQ(reply.text(), "stalefresh");
}

// Does nothing, but has to be installed: the default action of SIGALRM ends the process.
extern "C" void ignore_signal(int) {}

TEST_F(FrameTransfer, SignalsDoNotCutOrStretchTheWindow) {
    struct sigaction action {};
    action.sa_handler = ignore_signal;  // no SA_RESTART: every tick interrupts the wait
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    // The first tick comes after 10 ms and then one every 10 ms, so a window of 1324 ms is
    // interrupted about 130 times. A wait restarted with its full time after each tick would
    // overrun, and one that gave up on a tick would return early.
    const itimerval every_10ms{{0, 10'000}, {0, 10'000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every_10ms, nullptr), 0);

    char* raw = nullptr;
    const Millis took = timed([&] { raw = PortRead(); });
    OwnedReply reply(raw);

    // An all-zero itimerval disarms the timer. That must happen before the old handler is put
    // back, or a late tick could meet the default action and end the test run.
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_EQ(reply.length(), 0);
    EXPECT_GE(took.count(), kTotalMs - 1);
    EXPECT_LT(took.count(), kTotalMs + kLateMs);
}

TEST_F(FrameTransfer, DeviceHangingUpMidWindowKeepsWhatArrived) {
    // The device goes away 30 ms into its reply (a pseudo-terminal drops bytes still in
    // flight when it hangs up, so the pause lets "partial" reach the port first).
    device_->set_responder([](const Bytes&) {
        // The second chunk has no bytes and is there only for its 30 ms pause.
        return sim::Reply{{{Micros{0}, sim::to_bytes("partial"), {}}, {milliseconds(30), {}, {}}},
                          true};
    });
    ASSERT_EQ(PortWrite("Q\r\n"), 3);
    char* raw = nullptr;
    const Millis took = timed([&] { raw = PortRead(); });
    OwnedReply reply(raw);
    EXPECT_EQ(reply.text(), "partial");
    // There is no lower bound, since the hang-up may end the window before a full gap has passed.
    EXPECT_LT(took.count(), kGapMs + kLateMs);
    int32_t error = 0;
    EXPECT_EQ(LastReadEnd(&error), ZELVO_READ_DEVICE_GONE);
    EXPECT_EQ(error, EIO);
}

// Two limits work together: elapsed time catches a read that blocks, and CPU time catches one that
// polls the dead port in a tight loop but still returns in time.
TEST_F(FrameTransfer, HungUpDeviceNeverSpinsOrBlocks) {
    device_->hang_up();
    const double cpu_before = process_cpu_ms();
    const Millis took = timed([&] {
        for (int i = 0; i < 20; ++i) {
            OwnedReply reply(PortRead());
            // A failed ASSERT returns only from this lambda, which therefore has to return void;
            // the checks after timed() still run.
            ASSERT_NE(reply.get(), nullptr);
            EXPECT_EQ(reply.length(), 0);
            EXPECT_TRUE(reply.zero_after_data());
        }
    });
    EXPECT_LT(took.count(), 20 * kTotalMs) << "each read returns within one window";
    EXPECT_LT(process_cpu_ms() - cpu_before, late_tolerance_ms(200.0))
        << "no read may loop without bound";
    EXPECT_EQ(PortWrite("AT\r\n"), 0) << "a write to a device that went away fails";
    // The port still counts as open after the device went away, so the first close returns true.
    EXPECT_TRUE(CloseCommPort());
}

}  // namespace
}  // namespace zelvo::tests
