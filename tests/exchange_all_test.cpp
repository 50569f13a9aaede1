// ZelvoExchangeAll: many ports from one thread in one window's time, each port's result and
// read end as if it had been exchanged alone.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZelvoDll.h"
#include "support/cpu_time.h"
#include "support/echo_connections.h"
#include "support/echo_reply.h"
#include "support/emulator.h"
#include "support/in_child.h"
#include "support/reply_shapes.h"
#include "support/scripted_replies.h"
#include "support/thread_sanitizer.h"
#include "support/time_slack.h"

namespace zelvo::tests {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// count scripted devices, each with a handle open on it.
struct Devices {
    explicit Devices(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            lines.push_back(std::make_unique<zelvo::sim::DeviceLine>(zelvo::tests::scripted_reply));
            ports.push_back(ZelvoOpen(lines.back()->slave_path().c_str()));
        }
    }
    ~Devices() {
        for (ZelvoPort* port : ports) {
            ZelvoClose(port);
        }
    }
    std::vector<std::unique_ptr<zelvo::sim::DeviceLine>> lines;
    std::vector<ZelvoPort*> ports;
};

// The arrays of one call, frames given as text (CR LF added; "" only reads).
struct Call {
    Call(const std::vector<ZelvoPort*>& ports, const std::vector<std::string>& texts,
         std::vector<int32_t> capacities_)
        : ports(ports), capacities(std::move(capacities_)) {
        for (const std::string& text : texts) {
            framed.push_back(text.empty() ? "" : text + "\r\n");
        }
        for (std::size_t i = 0; i < ports.size(); ++i) {
            frames.push_back(framed[i].empty() ? nullptr : framed[i].data());
            lengths.push_back(static_cast<int32_t>(framed[i].size()));
            storage.emplace_back(static_cast<std::size_t>(capacities[i] > 0 ? capacities[i] : 1));
            buffers.push_back(storage.back().data());
        }
        results.assign(ports.size(), 12345);
    }
    int32_t run() {
        return ZelvoExchangeAll(ports.data(), frames.data(), lengths.data(), buffers.data(),
                                capacities.data(), results.data(),
                                static_cast<int32_t>(ports.size()));
    }
    std::string reply(std::size_t i) const {
        return std::string(storage[i].data(), results[i] > 0 ? results[i] : 0);
    }
    std::vector<ZelvoPort*> ports;
    std::vector<std::string> framed;
    std::vector<const void*> frames;
    std::vector<int32_t> lengths;
    std::vector<std::vector<char>> storage;
    std::vector<void*> buffers;
    std::vector<int32_t> capacities;
    std::vector<int32_t> results;
};

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

TEST(ExchangeAll, ManyDevicesFromOneThreadTakeOneWindow) {
    Devices devices(32);
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < devices.ports.size(); ++i) {
        texts.push_back("PORT" + std::to_string(i));
    }
    Call call(devices.ports, texts, std::vector<int32_t>(devices.ports.size(), 1024));
    const auto start = Clock::now();
    ASSERT_EQ(call.run(), 0);
    const double took = ms_since(start);
    for (std::size_t i = 0; i < devices.ports.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(call.reply(i), echo_reply(call.framed[i]));
        EXPECT_EQ(ZelvoLastReadEnd(devices.ports[i], nullptr), ZELVO_READ_GAP);
    }
    // Each window ends 100 ms after its reply: 32 in a row would take 3.2 s.
    EXPECT_GE(took, 100.0);
    EXPECT_LT(took, 100.0 + late_tolerance_ms(700.0));
}

// A device that answers "partial" and goes away the moment its host has received it. A hang-up
// a fixed time after sending loses a race one way or the other when 300 devices share a loaded
// machine: too soon, it drops the bytes the host has not read yet; too late, the gap ends the
// window first.
sim::Reply partial_reply(const sim::Bytes&) {
    return sim::Reply{{{sim::Micros{0}, sim::to_bytes("partial"), {}}}, false};
}

void ZELVO_CALL hang_up_once_received(void* line, int32_t event, const uint8_t*, int32_t, int64_t) {
    if (event == ZELVO_TRACE_RECEIVED) {
        static_cast<zelvo::sim::DeviceLine*>(line)->hang_up();
    }
}

// More ports than one wait serves: they are spread over several waits, each on a thread of its
// own, and every window still ends as it would alone, in one window's time. A port that fails
// in a wait off the calling thread still leaves its error in the caller's errno.
TEST(ExchangeAll, PortsSpreadOverSeveralWaitsEndAsAloneAndReportTheirErrors) {
    if (thread_sanitizer_counts_locks()) {
        GTEST_SKIP() << "ThreadSanitizer's deadlock detector follows at most 64 held locks; "
                        "exchange_all_over_several_waits_tsan runs this with it off";
    }
    Devices devices(300);
    const std::size_t last = devices.ports.size() - 1;
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < last; ++i) {
        texts.push_back("PORT" + std::to_string(i));
    }
    texts.push_back("GO AWAY");
    devices.lines[last]->set_responder(partial_reply);
    ASSERT_TRUE(
        ZelvoSetTrace(devices.ports[last], hang_up_once_received, devices.lines[last].get()));
    Call call(devices.ports, texts, std::vector<int32_t>(devices.ports.size(), 1024));
    errno = 0;
    const auto start = Clock::now();
    ASSERT_EQ(call.run(), 0);
    const double took = ms_since(start);
    EXPECT_EQ(errno, EIO) << "the failing port's error, set on the calling thread";
    for (std::size_t i = 0; i < last; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(call.reply(i), echo_reply(call.framed[i]));
        EXPECT_EQ(ZelvoLastReadEnd(devices.ports[i], nullptr), ZELVO_READ_GAP);
    }
    EXPECT_EQ(call.reply(last), "partial");
    EXPECT_EQ(ZelvoLastReadEnd(devices.ports[last], nullptr), ZELVO_READ_DEVICE_GONE);
    EXPECT_GE(took, 100.0);
    EXPECT_LT(took, 100.0 + late_tolerance_ms(900.0));
}

// Whether the thread of this process with that id still runs.
bool thread_runs(long id) {
    return std::filesystem::exists("/proc/self/task/" + std::to_string(id));
}

long thread_id() {
    return ::syscall(SYS_gettid);
}

void ZELVO_CALL record_writing_thread(void* context, int32_t event, const uint8_t*, int32_t,
                                      int64_t) {
    if (event == ZELVO_TRACE_WRITE) {
        static_cast<std::atomic<long>*>(context)->store(thread_id());
    }
}

bool every_reply_came(const Call& call) {
    for (std::size_t i = 0; i < call.ports.size(); ++i) {
        if (call.reply(i) != echo_reply(call.framed[i])) {
            return false;
        }
    }
    return true;
}

// The thread that serves the ports beyond the calling thread's wait is kept: the next call finds
// it again instead of starting one, and it ends once idle for 2 s. A fork()ed child has none of
// its parent's threads: its call starts its own (giving a task to a parent's thread would leave
// it waiting for ever).
TEST(ExchangeAll, PortsSpreadOverSeveralWaitsRunOnThreadsKeptForLaterCalls) {
    if (thread_sanitizer_counts_locks()) {
        GTEST_SKIP() << "ThreadSanitizer's deadlock detector follows at most 64 held locks; "
                        "exchange_all_over_several_waits_tsan runs this with it off";
    }
    Devices devices(200);  // two waits: the calling thread's and one more
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < devices.ports.size(); ++i) {
        texts.push_back("PORT" + std::to_string(i));
    }
    Call call(devices.ports, texts, std::vector<int32_t>(devices.ports.size(), 1024));
    std::atomic<long> writer{0};
    ASSERT_TRUE(ZelvoSetTrace(devices.ports.back(), record_writing_thread, &writer));

    ASSERT_EQ(call.run(), 0);
    EXPECT_TRUE(every_reply_came(call));
    const long worker = writer.load();
    EXPECT_NE(worker, thread_id()) << "the last port's wait ran on another thread";
    EXPECT_TRUE(thread_runs(worker)) << "that thread waits for the next call";
    ASSERT_EQ(call.run(), 0);
    EXPECT_TRUE(every_reply_came(call));
    EXPECT_EQ(writer.load(), worker) << "the next call gave its wait to the same thread";

    const auto idle_from = Clock::now();
    while (thread_runs(worker) && ms_since(idle_from) < 2000 + late_tolerance_ms(3000)) {
        std::this_thread::sleep_for(milliseconds(50));
    }
    EXPECT_FALSE(thread_runs(worker)) << "an idle thread ends";
    EXPECT_GE(ms_since(idle_from), 2000.0 - 100) << "not before it was idle for 2 s";
    ASSERT_EQ(call.run(), 0);
    EXPECT_TRUE(every_reply_came(call)) << "a call after the thread ended starts another";

    if (kThreadSanitizer || !emulator_words().empty()) {
        return;  // ThreadSanitizer and qemu-user end a threaded process's fork child that starts
                 // a thread (qemu-user aborts in its own code)
    }
    EXPECT_TRUE(in_child([&] { return call.run() == 0 && every_reply_came(call); }))
        << "the child's call started a thread of its own";
    ASSERT_EQ(call.run(), 0);
    EXPECT_TRUE(every_reply_came(call));
}

// A window that ended while its device goes on sending, beside one that waits out its total:
// the later bytes neither wake the wait again and again (no spinning through the other
// window's 1.3 s) nor go lost: they are the first bytes of the port's next read.
TEST(ExchangeAll, InputAfterAWindowEndedWaitsForTheNextRead) {
    Devices devices(2);
    Call call(devices.ports, {"TRICKLE", "SILENT"}, {4, 64});
    const double cpu_start = process_cpu_ms();
    const auto start = Clock::now();
    ASSERT_EQ(call.run(), 0);
    const double took = ms_since(start);
    const double cpu = process_cpu_ms() - cpu_start;
    EXPECT_EQ(call.reply(0), "zzzz");
    EXPECT_EQ(ZelvoLastReadEnd(devices.ports[0], nullptr), ZELVO_READ_FULL);
    EXPECT_EQ(call.results[1], 0);
    EXPECT_GE(took, 1324.0 - 1);
    EXPECT_LT(cpu, took / 4) << "the wait woke for the ended window's input: " << cpu << " ms";
    char rest[64];
    const int32_t n = ZelvoRead(devices.ports[0], rest, sizeof rest);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(rest, n), std::string(n, 'z'));
}

// The soft descriptor limit, lowered for a scope.
class LoweredDescriptorLimit {
  public:
    explicit LoweredDescriptorLimit(rlim_t soft) {
        EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
        rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    ~LoweredDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    LoweredDescriptorLimit(const LoweredDescriptorLimit&) = delete;
    LoweredDescriptorLimit& operator=(const LoweredDescriptorLimit&) = delete;

  private:
    rlimit saved_{};
};

// A host that lowered its descriptor limit after opening its ports: one wait on all of them
// would be refused, and a descriptor limit is never the device going away. Every reply comes,
// in one window's time, and every port stays usable.
TEST(ExchangeAll, ADescriptorLimitBelowWhatThePortsHoldFailsNoPort) {
    Devices devices(16);  // a descriptor and a wake-up each: 32 for one wait
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < devices.ports.size(); ++i) {
        texts.push_back("PORT" + std::to_string(i));
    }
    Call call(devices.ports, texts, std::vector<int32_t>(devices.ports.size(), 1024));
    double took = 0;
    {
        const LoweredDescriptorLimit limit(16);
        const auto start = Clock::now();
        ASSERT_EQ(call.run(), 0);
        took = ms_since(start);
    }
    for (std::size_t i = 0; i < devices.ports.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(call.reply(i), echo_reply(call.framed[i]));
        EXPECT_EQ(ZelvoLastReadEnd(devices.ports[i], nullptr), ZELVO_READ_GAP);
    }
    EXPECT_LT(took, 100.0 + late_tolerance_ms(700.0)) << "the windows ran one after another";
}

TEST(ExchangeAll, EachReplyShapeEndsAsItWouldAlone) {
    constexpr std::size_t kShapes = std::size(zelvo::tests::kReplyShapes);
    Devices devices(kShapes);
    std::vector<std::string> texts;
    std::vector<int32_t> capacities;
    for (const auto& shape : zelvo::tests::kReplyShapes) {
        texts.emplace_back(shape.frame);
        capacities.push_back(shape.capacity);
    }
    Call call(devices.ports, texts, capacities);
    const auto start = Clock::now();
    ASSERT_EQ(call.run(), 0);
    const double took = ms_since(start);
    for (std::size_t i = 0; i < kShapes; ++i) {
        const auto& shape = zelvo::tests::kReplyShapes[i];
        SCOPED_TRACE(shape.frame);
        EXPECT_GE(call.results[i], static_cast<int32_t>(shape.least));
        EXPECT_LE(call.results[i], static_cast<int32_t>(shape.most));
        int32_t error = -1;
        EXPECT_EQ(ZelvoLastReadEnd(devices.ports[i], &error), shape.end);
        EXPECT_EQ(error, 0);
    }
    // The longest window is the silent one's 1324 ms.
    EXPECT_GE(took, 1324.0);
    EXPECT_LT(took, 1324.0 + late_tolerance_ms(676.0));
}

TEST(ExchangeAll, AGoneOrRefusedPortLeavesTheOthersAlone) {
    Devices devices(3);
    ZelvoPort* stale = devices.ports[2];
    ASSERT_TRUE(ZelvoClose(stale));
    devices.ports[2] = nullptr;
    std::vector<ZelvoPort*> ports = {devices.ports[0], devices.ports[1], stale};
    Call call(ports, {"HANGUP", "FINE", "FINE"}, {64, 64, 64});
    ASSERT_EQ(call.run(), 0);
    EXPECT_EQ(call.reply(0), "partial") << "bytes before the failure are kept";
    EXPECT_EQ(ZelvoLastReadEnd(devices.ports[0], nullptr), ZELVO_READ_DEVICE_GONE);
    EXPECT_EQ(call.reply(1), "GOT 46494E450D0A\r\n");
    EXPECT_EQ(call.results[2], ZELVO_REFUSED);
    // Once gone, the port fails at once in the next call, with its recorded error.
    Call again(std::vector<ZelvoPort*>{devices.ports[0], devices.ports[1]}, {"A", "B"}, {64, 64});
    ASSERT_EQ(again.run(), 0);
    EXPECT_EQ(again.results[0], ZELVO_DEVICE_GONE);
    int32_t error = 0;
    EXPECT_EQ(ZelvoLastReadEnd(devices.ports[0], &error), ZELVO_READ_DEVICE_GONE);
    EXPECT_EQ(error, EIO);
    EXPECT_EQ(again.reply(1), "GOT 420D0A\r\n");
}

TEST(ExchangeAll, ArraysThatDescribeNoCallAreRefusedAndSendNothing) {
    Devices devices(2);
    const std::vector<ZelvoPort*> twice = {devices.ports[0], devices.ports[0]};
    const struct {
        const char* name;
        std::vector<ZelvoPort*> ports;
        int32_t count;
        bool null_results;
    } cases[] = {
        {"negative count", devices.ports, -1, false},
        {"a port named twice", twice, 2, false},
        {"no results", devices.ports, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Call call(c.ports, {"X", "Y"}, {16, 16});
        EXPECT_EQ(ZelvoExchangeAll(call.ports.data(), call.frames.data(), call.lengths.data(),
                                   call.buffers.data(), call.capacities.data(),
                                   c.null_results ? nullptr : call.results.data(), c.count),
                  ZELVO_REFUSED);
        EXPECT_EQ(call.results[0], 12345) << "no result written";
    }
    EXPECT_EQ(ZelvoExchangeAll(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0), 0);
    // A refusal of one port's input is that port's alone.
    Call call(devices.ports, {"X", "Y"}, {-1, 16});
    ASSERT_EQ(call.run(), 0);
    EXPECT_EQ(call.results[0], ZELVO_REFUSED);
    EXPECT_STREQ(ZelvoErrorText(devices.ports[0]), "capacity -1 is below 0");
    EXPECT_EQ(call.reply(1), "GOT 590D0A\r\n");
    EXPECT_EQ(devices.lines[0]->received().size(), 0u) << "the refused port's frame stays unsent";
}

TEST(ExchangeAll, ACloseFromAnotherThreadEndsThatPortsWindowOnly) {
    Devices devices(2);
    Call call(devices.ports, {"SILENT", "SILENT"}, {16, 16});
    std::thread closer([&] {
        std::this_thread::sleep_for(milliseconds(200));
        EXPECT_TRUE(ZelvoClose(devices.ports[0]));
    });
    const auto start = Clock::now();
    ASSERT_EQ(call.run(), 0);
    const double took = ms_since(start);
    closer.join();
    devices.ports[0] = nullptr;
    EXPECT_EQ(call.results[0], ZELVO_DEVICE_GONE);
    EXPECT_EQ(call.results[1], 0);
    EXPECT_GE(took, 1324.0) << "the other port's window ran to its end";
    EXPECT_LT(took, 1324.0 + late_tolerance_ms(676.0));
}

// Ports that a host closes and opens between its calls, in a call whose ports share several
// waits: a new port takes a closed one's descriptor number, the calls name their ports in new
// orders and subsets, yet each port gets its own reply and only that, in one window's time.
TEST(ExchangeAll, PortsSpreadOverSeveralWaitsClosedOpenedAndReorderedGetOnlyTheirOwnReplies) {
    if (thread_sanitizer_counts_locks()) {
        GTEST_SKIP() << "ThreadSanitizer's deadlock detector follows at most 64 held locks; "
                        "exchange_all_over_several_waits_tsan runs this with it off";
    }
    EchoConnections server;
    constexpr std::size_t kPorts = 300;  // three waits
    std::vector<ZelvoPort*> ports;
    for (std::size_t i = 0; i < kPorts; ++i) {
        ports.push_back(ZelvoOpen(server.name().c_str()));
        ASSERT_NE(ports.back(), nullptr) << std::strerror(errno);
    }
    int round = 0;
    const auto exchange = [&round](const std::vector<ZelvoPort*>& named) {
        ++round;
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < named.size(); ++i) {
            char text[32];
            std::snprintf(text, sizeof text, "R%dP%zu\r\n", round, i);
            texts.emplace_back(text);
        }
        std::vector<const void*> frames;
        std::vector<int32_t> lengths, capacities(named.size(), 64), results(named.size(), -9);
        std::vector<std::vector<char>> storage(named.size(), std::vector<char>(64));
        std::vector<void*> buffers;
        for (std::size_t i = 0; i < named.size(); ++i) {
            frames.push_back(texts[i].data());
            lengths.push_back(static_cast<int32_t>(texts[i].size()));
            buffers.push_back(storage[i].data());
        }
        const auto start = Clock::now();
        ASSERT_EQ(
            ZelvoExchangeAll(named.data(), frames.data(), lengths.data(), buffers.data(),
                             capacities.data(), results.data(), static_cast<int32_t>(named.size())),
            0);
        const double took = ms_since(start);
        for (std::size_t i = 0; i < named.size(); ++i) {
            SCOPED_TRACE("round " + std::to_string(round) + ", port " + std::to_string(i));
            ASSERT_EQ(
                std::string(storage[i].data(), static_cast<std::size_t>(std::max(results[i], 0))),
                texts[i]);
            EXPECT_EQ(ZelvoLastReadEnd(named[i], nullptr), ZELVO_READ_GAP);
        }
        EXPECT_LT(took, 100.0 + late_tolerance_ms(700.0)) << "round " << round;
    };
    exchange(ports);
    exchange(ports);
    // Round after round on the same ports holds no more descriptors than the first.
    const auto descriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator{});
    };
    const auto held = descriptors();
    for (int i = 0; i < 5; ++i) {
        exchange(ports);
    }
    EXPECT_EQ(descriptors(), held);
    for (const std::size_t i : {std::size_t{5}, std::size_t{150}, kPorts - 1}) {
        ASSERT_TRUE(ZelvoClose(ports[i]));
        ports[i] = ZelvoOpen(server.name().c_str());  // the closed one's descriptor, likely
        ASSERT_NE(ports[i], nullptr) << std::strerror(errno);
    }
    exchange(ports);
    std::reverse(ports.begin(), ports.end());
    exchange(ports);
    exchange(std::vector<ZelvoPort*>(ports.begin() + 100, ports.begin() + 160));
    exchange(ports);
    for (ZelvoPort* port : ports) {
        EXPECT_TRUE(ZelvoClose(port));
    }
}

}  // namespace
}  // namespace zelvo::tests
