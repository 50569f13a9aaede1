// The device going away at each point of an exchange, coming back on the same path, and hosts
// with many descriptors open.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/device_test.h"

namespace zelvo::tests {
namespace {

using sim::Micros;
using std::chrono::milliseconds;

constexpr double kTotalMs = 1324.0;
const double kLateMs = late_tolerance_ms();

// A device reached through a fixed link, as /dev/serial/by-id names are: it can go away and a new
// one can come back behind the same name.
class DeviceFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        CloseCommPort();
        link_ = std::filesystem::temp_directory_path() /
                ("zelvo-fault-link-" + std::to_string(::getpid()));
        plug_in();
    }
    void TearDown() override {
        CloseCommPort();
        std::filesystem::remove(link_);
    }

    void plug_in() {
        device_ = std::make_unique<sim::DeviceLine>([](const Bytes& frame) {
            return sim::Reply{{{Micros{0}, Bytes(frame.begin(), frame.end()), {}}}, false};
        });
        std::filesystem::remove(link_);
        std::filesystem::create_symlink(device_->slave_path(), link_);
    }

    // After a fault: reads come back empty at once, the port closes, and a device plugged in
    // again behind the same name works.
    void expect_recovery() {
        const Millis took = timed([] {
            for (int i = 0; i < 3; ++i) {
                OwnedReply reply(PortRead());
                EXPECT_EQ(reply.length(), 0);
            }
        });
        EXPECT_LT(took.count(), kTotalMs);
        EXPECT_EQ(PortWrite("AT\r\n"), 0);
        EXPECT_TRUE(CloseCommPort());
        plug_in();
        ASSERT_TRUE(OpenCommPort(link_.c_str()));
        EXPECT_EQ(PortWrite("AT\r\n"), 4);
        OwnedReply echo(PortRead());
        EXPECT_EQ(echo.text(), "AT\r\n");
    }

    std::filesystem::path link_;
    std::unique_ptr<sim::DeviceLine> device_;
};

TEST_F(DeviceFaults, GoneBeforeTheWrite) {
    ASSERT_TRUE(OpenCommPort(link_.c_str()));
    device_->hang_up();
    EXPECT_EQ(PortWrite("AT\r\n"), 0);
    expect_recovery();
}

TEST_F(DeviceFaults, GoneAfterTheWriteBeforeAnyReply) {
    ASSERT_TRUE(OpenCommPort(link_.c_str()));
    // The device goes away 30 ms after taking the frame: after PortWrite has seen it drain.
    device_->set_responder([](const Bytes&) {
        return sim::Reply{{{milliseconds(30), {}, {}}}, true};
    });
    ASSERT_EQ(PortWrite("AT\r\n"), 4);
    ASSERT_TRUE(device_->wait_for_received(4, milliseconds(1000)));
    char* raw = nullptr;
    const Millis took = timed([&] { raw = PortRead(); });
    OwnedReply reply(raw);
    EXPECT_EQ(reply.length(), 0);
    EXPECT_LT(took.count(), kTotalMs) << "a hang-up ends the window; it is not waited out";
    expect_recovery();
}

TEST_F(DeviceFaults, GoneDuringTheRead) {
    ASSERT_TRUE(OpenCommPort(link_.c_str()));
    device_->set_responder([](const Bytes&) {
        return sim::Reply{{{Micros{0}, sim::to_bytes("half a"), {}}, {milliseconds(40), {}, {}}},
                          true};
    });
    ASSERT_EQ(PortWrite("AT\r\n"), 4);
    OwnedReply reply(PortRead());
    EXPECT_EQ(reply.text(), "half a");
    expect_recovery();
}

TEST_F(DeviceFaults, GoneDuringAWriteThatCannotDrain) {
    // A line nobody reads: the output queue fills and the write waits, until the device goes away.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    ASSERT_TRUE(OpenCommPort(::ptsname(master)));
    std::vector<char> frame(ZELVO_FRAME_MAX_LENGTH, 'w');
    frame[frame.size() - 2] = '\r';
    frame[frame.size() - 1] = '\n';
    std::thread unplug([master] {
        std::this_thread::sleep_for(milliseconds(200));
        ::close(master);
    });
    int32_t sent = -1;
    const Millis took = timed([&] { sent = PortWrite(frame.data()); });
    unplug.join();
    EXPECT_EQ(sent, 0) << "a write cut short is a failed write";
    EXPECT_GE(took.count(), 190.0);
    EXPECT_LT(took.count(), 200.0 + kLateMs);
    expect_recovery();
}

// A frame written right before the port closes reaches the device whole: PortWrite returns once
// the frame is on the line, not when the kernel has queued it (close discards the queue).
TEST_F(DeviceFaults, WriteThenCloseLosesNothing) {
    constexpr int kRounds = 200;
    device_->set_responder([](const Bytes&) { return sim::Reply{}; });
    const std::string frame = "\xAA\xFA\x03\x01\x02\x03\x04\x05\x06\x07\x05\x03\x08\x09";
    std::size_t expected = 0;
    for (int i = 0; i < kRounds; ++i) {
        ASSERT_TRUE(OpenCommPort(link_.c_str()));
        const std::string numbered = frame + std::to_string(i % 10) + "\r\n";
        ASSERT_EQ(PortWrite(numbered.c_str()), static_cast<int32_t>(numbered.size()));
        ASSERT_TRUE(CloseCommPort());
        expected += numbered.size();
    }
    ASSERT_TRUE(device_->wait_for_received(expected, milliseconds(2000)))
        << device_->received().size() << " of " << expected << " bytes arrived";
    const auto frames = device_->frames();
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(kRounds));
    for (int i = 0; i < kRounds; ++i) {
        EXPECT_EQ(frames[i].size(), frame.size() + 3);
        EXPECT_EQ(frames[i][frame.size()], '0' + i % 10) << "frame " << i;
    }
}

TEST_F(DeviceFaults, APortOnADescriptorAbove1024ExchangesAndCloses) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < 1200) {
        GTEST_SKIP() << "the hard descriptor limit is " << limit.rlim_max;
    }
    const rlimit saved = limit;
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    std::vector<int> filler;
    while (filler.empty() || filler.back() < 1100) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        filler.push_back(fd);
    }
    ASSERT_TRUE(OpenCommPort(link_.c_str()));
    EXPECT_EQ(PortWrite("FAR\r\n"), 5);
    OwnedReply echo(PortRead());
    EXPECT_EQ(echo.text(), "FAR\r\n");
    OwnedReply silent(PortRead());
    EXPECT_EQ(silent.length(), 0);
    EXPECT_TRUE(CloseCommPort());
    for (int fd : filler) {
        ::close(fd);
    }
    setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
}  // namespace zelvo::tests
