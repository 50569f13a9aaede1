// ZelvoCancel: a call ended from another thread without closing its port. Windows, waits,
// blocked writes and ExchangeAll on local and network ports; the port goes on afterwards and
// nothing the device sent is lost.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/device_test.h"
#include "support/echo_connections.h"
#include "support/network_servers.h"
#include "support/thread_sanitizer.h"

namespace zelvo::tests {
namespace {

using sim::Micros;
using std::chrono::milliseconds;

// A cancel ends its call within this much, however loaded the run.
const double kCancelMs = late_tolerance_ms(20.0);

// Owns a handle and closes it.
struct Handle {
    explicit Handle(const std::string& name) : port(ZelvoOpen(name.c_str())) {}
    ~Handle() { ZelvoClose(port); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ZelvoPort* port;
};

// "SILENT" and the device's commands get nothing; "LATE" its echo 400 ms after the frame;
// "TRICKLE" 40 bytes 30 ms apart; anything else its echo at once.
sim::Reply respond(const Bytes& frame) {
    const std::string text(frame.begin(), frame.end() - 2);
    if (text == "SILENT" || frame[0] == 0xAA) {
        return {};
    }
    if (text == "LATE") {
        return {{{milliseconds(400), frame, {}}}, false};
    }
    if (text == "TRICKLE") {
        Bytes bytes;
        for (int i = 0; i < 40; ++i) {
            bytes.push_back(static_cast<std::uint8_t>('a' + i % 26));
        }
        return {{{Micros{0}, bytes, milliseconds(30)}}, false};
    }
    return {{{Micros{0}, frame, {}}}, false};
}

// Cancels port after delay, on a thread of its own; when() is the cancel's time.
class CancelLater {
  public:
    CancelLater(ZelvoPort* port, milliseconds delay)
        : thread_([this, port, delay] {
              std::this_thread::sleep_for(delay);
              at_ = Clock::now();
              done_ = ZelvoCancel(port);
          }) {}
    ~CancelLater() { join(); }
    void join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    Clock::time_point when() {
        join();
        return at_;
    }
    bool done() {
        join();
        return done_;
    }

  private:
    Clock::time_point at_;
    bool done_ = false;
    std::thread thread_;
};

double ms_between(Clock::time_point from, Clock::time_point to) {
    return Millis(to - from).count();
}

std::string read_text(ZelvoPort* port, int32_t capacity = 1024) {
    std::vector<char> buffer(static_cast<std::size_t>(capacity));
    const int32_t n = ZelvoRead(port, buffer.data(), capacity);
    return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

// The names a cancelled call is tried on: a pseudo-terminal, and ser2net's two protocols in
// front of another.
class CancelledCalls : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        const std::string kind = GetParam();
        if (kind == "local") {
            name_ = device_->slave_path();
        } else {
            server_ = std::make_unique<Ser2net>(std::vector<Ser2netConnection>{
                {kind == "rfc2217" ? "telnet(rfc2217),tcp" : "tcp", device_->slave_path(), ""}});
            name_ = kind == "rfc2217" ? (*server_)[0].rfc2217() : (*server_)[0].raw();
        }
    }
    std::unique_ptr<sim::DeviceLine> device_ = std::make_unique<sim::DeviceLine>(respond);
    std::unique_ptr<Ser2net> server_;
    std::string name_;
};

TEST_P(CancelledCalls, ASilentWindowEndsAtTheCancelAndThePortGoesOn) {
    Handle h(name_);
    ASSERT_NE(h.port, nullptr) << ZelvoErrorText(nullptr);
    char buffer[64];
    CancelLater cancel(h.port, milliseconds(200));
    const int32_t n = ZelvoWriteSet(h.port, "1234567", 5, 0, "", buffer, sizeof buffer);
    const auto returned = Clock::now();
    EXPECT_TRUE(cancel.done());
    EXPECT_EQ(n, 0);
    EXPECT_EQ(ZelvoLastReadEnd(h.port, nullptr), ZELVO_READ_CANCELLED);
    EXPECT_GE(ms_between(cancel.when(), returned), 0.0);
    EXPECT_LT(ms_between(cancel.when(), returned), kCancelMs) << "the window ran on";
    // The port is neither gone nor cancelled now: the next exchange runs in full.
    const std::string frame = "AFTER\r\n";
    ASSERT_EQ(ZelvoWrite(h.port, frame.data(), static_cast<int32_t>(frame.size())), 7);
    // The device's reply to WriteSet was none; the next window holds the echo alone.
    EXPECT_EQ(read_text(h.port), frame);
    EXPECT_EQ(ZelvoLastReadEnd(h.port, nullptr), ZELVO_READ_GAP);
}

TEST_P(CancelledCalls, BytesSoFarAreReturnedAndTheRestIsTheNextReads) {
    Handle h(name_);
    ASSERT_NE(h.port, nullptr) << ZelvoErrorText(nullptr);
    ASSERT_EQ(ZelvoWrite(h.port, "TRICKLE\r\n", 9), 9);
    std::string got;
    {
        CancelLater cancel(h.port, milliseconds(300));
        got = read_text(h.port);
        EXPECT_LT(ms_between(cancel.when(), Clock::now()), kCancelMs);
    }
    EXPECT_EQ(ZelvoLastReadEnd(h.port, nullptr), ZELVO_READ_CANCELLED);
    EXPECT_GE(got.size(), 3u) << "the bytes before the cancel";
    EXPECT_LT(got.size(), 40u);
    // The trickle goes on: every later byte comes in the next windows, none lost or repeated.
    while (got.size() < 40) {
        const std::string more = read_text(h.port);
        if (more.empty()) {
            break;
        }
        got += more;
    }
    std::string expected;
    for (int i = 0; i < 40; ++i) {
        expected.push_back(static_cast<char>('a' + i % 26));
    }
    EXPECT_EQ(got, expected);
}

TEST_P(CancelledCalls, AReplyAfterTheCancelIsTheNextReadsAndACancelIsNotRemembered) {
    Handle h(name_);
    ASSERT_NE(h.port, nullptr) << ZelvoErrorText(nullptr);
    // With no call in progress a cancel does nothing, and the next call runs in full.
    EXPECT_TRUE(ZelvoCancel(h.port));
    EXPECT_TRUE(ZelvoCancel(h.port));
    ASSERT_EQ(ZelvoWrite(h.port, "FIRST\r\n", 7), 7) << ZelvoErrorText(h.port);
    EXPECT_EQ(read_text(h.port), "FIRST\r\n");
    EXPECT_EQ(ZelvoLastReadEnd(h.port, nullptr), ZELVO_READ_GAP);
    ASSERT_EQ(ZelvoWrite(h.port, "LATE\r\n", 6), 6);
    {
        CancelLater cancel(h.port, milliseconds(100));
        EXPECT_EQ(read_text(h.port), "");
    }
    EXPECT_EQ(ZelvoLastReadEnd(h.port, nullptr), ZELVO_READ_CANCELLED);
    EXPECT_EQ(read_text(h.port), "LATE\r\n") << "the reply stayed queued";
    EXPECT_EQ(ZelvoLastReadEnd(h.port, nullptr), ZELVO_READ_GAP);
}

INSTANTIATE_TEST_SUITE_P(Ports, CancelledCalls, ::testing::Values("local", "rfc2217", "raw"));

TEST(Cancel, RefusesWhatNamesNoOpenPortAndLeavesErrnoAlone) {
    sim::DeviceLine device(respond);
    ZelvoPort* port = ZelvoOpen(device.slave_path().c_str());
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(ZelvoClose(port));
    for (ZelvoPort* refused : {static_cast<ZelvoPort*>(nullptr), port,
                               reinterpret_cast<ZelvoPort*>(static_cast<std::uintptr_t>(0x7777))}) {
        errno = 1234;
        EXPECT_FALSE(ZelvoCancel(refused));
        EXPECT_EQ(errno, 1234);
    }
}

// A pseudo-terminal nobody reads: a write of more than its queue holds blocks.
class UnreadTerminal {
  public:
    UnreadTerminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master_, 0);
        EXPECT_EQ(::grantpt(master_), 0);
        EXPECT_EQ(::unlockpt(master_), 0);
        path_ = ::ptsname(master_);
        termios raw{};
        const int slave = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
        ::tcgetattr(slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave, TCSANOW, &raw);
        ::close(slave);
    }
    ~UnreadTerminal() { ::close(master_); }
    const std::string& path() const { return path_; }
    // Reads what is queued, without waiting.
    std::size_t drain() {
        std::size_t total = 0;
        char chunk[4096];
        ::fcntl(master_, F_SETFL, O_NONBLOCK);
        for (ssize_t n; (n = ::read(master_, chunk, sizeof chunk)) > 0;) {
            total += static_cast<std::size_t>(n);
        }
        return total;
    }
    void send(const std::string& bytes) {
        EXPECT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

  private:
    int master_ = -1;
    std::string path_;
};

TEST(Cancel, ABlockedWriteReturnsCancelledAndThePortStaysOpen) {
    UnreadTerminal line;
    Handle h(line.path());
    ASSERT_NE(h.port, nullptr) << ZelvoErrorText(nullptr);
    std::string frame(200000, 'x');
    frame += "\r\n";
    int32_t sent = 0;
    int error = 0;
    {
        CancelLater cancel(h.port, milliseconds(200));
        sent = ZelvoWrite(h.port, frame.data(), static_cast<int32_t>(frame.size()));
        error = errno;
        EXPECT_LT(ms_between(cancel.when(), Clock::now()), kCancelMs);
    }
    EXPECT_EQ(sent, ZELVO_CANCELLED);
    EXPECT_EQ(error, ECANCELED);
    EXPECT_EQ(std::string(ZelvoErrorText(h.port)), "the call was cancelled during a write");
    EXPECT_NE(ZelvoLastReadEnd(h.port, nullptr), ZELVO_READ_DEVICE_GONE);
    const std::size_t partial = line.drain();
    EXPECT_GT(partial, 0u) << "part of the frame went out";
    EXPECT_LT(partial, frame.size());
    // The port goes on: a frame written now arrives whole, and a reply is read.
    EXPECT_EQ(ZelvoWrite(h.port, "OK\r\n", 4), 4);
    line.send("REPLY\r\n");
    EXPECT_EQ(read_text(h.port), "REPLY\r\n");
}

// A TCP server that accepts one client and reads nothing until told to, then answers "OK".
class UnreadServer {
  public:
    UnreadServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int small = 4096;
        ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t size = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        EXPECT_EQ(::listen(listener_, 1), 0);
        thread_ = std::thread([this] {
            const int client = ::accept(listener_, nullptr, nullptr);
            while (!read_now_) {
                std::this_thread::sleep_for(milliseconds(5));
            }
            char chunk[65536];
            ::fcntl(client, F_SETFL, O_NONBLOCK);
            while (::read(client, chunk, sizeof chunk) > 0) {
            }
            (void)!::write(client, "OK\r\n", 4);
            std::this_thread::sleep_for(milliseconds(500));
            ::close(client);
        });
    }
    ~UnreadServer() {
        read_now_ = true;
        thread_.join();
        ::close(listener_);
    }
    std::string name() const { return "socket://127.0.0.1:" + std::to_string(port_); }
    void read_now() { read_now_ = true; }

  private:
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> read_now_{false};
    std::thread thread_;
};

TEST(Cancel, ABlockedNetworkWriteIsCancelledAndTheConnectionGoesOn) {
    UnreadServer server;
    Handle h(server.name());
    ASSERT_NE(h.port, nullptr) << ZelvoErrorText(nullptr);
    // More than the socket's buffers hold (Linux grows a send buffer to 4 MB at most); the
    // cancel comes once the frame's scan (slow under a sanitizer) is long done.
    std::string frame(8 << 20, 'x');
    frame += "\r\n";
    int32_t sent = 0;
    {
        CancelLater cancel(h.port, milliseconds(600));
        sent = ZelvoWrite(h.port, frame.data(), static_cast<int32_t>(frame.size()));
        EXPECT_LT(ms_between(cancel.when(), Clock::now()), kCancelMs);
    }
    EXPECT_EQ(sent, ZELVO_CANCELLED);
    server.read_now();
    EXPECT_EQ(read_text(h.port), "OK\r\n") << "the connection was kept";
}

// ExchangeAll: the cancelled port's part ends, with its bytes so far; the others go on. The
// calls run one after another on the same ports, so the last finds the local ports' wake-ups
// registered by the calls before it.
TEST(Cancel, InExchangeAllOnlyTheCancelledPortsWindowEnds) {
    sim::DeviceLine local_late(respond), local_silent(respond), behind_server(respond);
    Ser2net server({{"tcp", behind_server.slave_path(), ""}});
    Handle late(local_late.slave_path()), silent(local_silent.slave_path()),
        network(server[0].raw());
    ASSERT_TRUE(late.port != nullptr && silent.port != nullptr && network.port != nullptr);
    struct Case {
        ZelvoPort* cancelled;
        const char* what;
    };
    for (const Case& c : {Case{silent.port, "local"}, Case{network.port, "network"},
                          Case{silent.port, "local, registered by the calls before"}}) {
        SCOPED_TRACE(c.what);
        ZelvoPort* ports[] = {late.port, silent.port, network.port};
        const void* frames[] = {"LATE\r\n", "SILENT\r\n", "SILENT\r\n"};
        const int32_t lengths[] = {6, 8, 8};
        char storage[3][64];
        void* buffers[] = {storage[0], storage[1], storage[2]};
        const int32_t capacities[] = {64, 64, 64};
        int32_t results[3] = {-9, -9, -9};
        CancelLater cancel(c.cancelled, milliseconds(200));
        const Millis took = timed([&] {
            EXPECT_EQ(ZelvoExchangeAll(ports, frames, lengths, buffers, capacities, results, 3), 0);
        });
        EXPECT_EQ(results[0], 6) << "the late reply still came";
        EXPECT_EQ(std::string(storage[0], 6), "LATE\r\n");
        EXPECT_EQ(ZelvoLastReadEnd(late.port, nullptr), ZELVO_READ_GAP);
        EXPECT_EQ(ZelvoLastReadEnd(c.cancelled, nullptr), ZELVO_READ_CANCELLED);
        ZelvoPort* other = c.cancelled == silent.port ? network.port : silent.port;
        EXPECT_EQ(ZelvoLastReadEnd(other, nullptr), ZELVO_READ_TIMEOUT) << "went on to its end";
        EXPECT_EQ(results[1], 0);
        EXPECT_EQ(results[2], 0);
        EXPECT_GE(took.count(), 1324.0 - 1);
    }
}

// A local port's wake-up stays registered in the wait of its last ExchangeAll. Cancelled in a
// call of its own while another thread's ExchangeAll uses that wait without it, it ends only its
// own call; the other call's window runs to its end.
TEST(Cancel, APortCancelledAloneLeavesTheWaitItWasKeptInToAnotherCall) {
    sim::DeviceLine kept_device(respond), other_device(respond);
    Handle kept(kept_device.slave_path()), other(other_device.slave_path());
    ASSERT_TRUE(kept.port != nullptr && other.port != nullptr);
    const auto exchange_all = [](std::vector<ZelvoPort*> ports) {
        std::vector<const void*> frames(ports.size(), "SILENT\r\n");
        std::vector<int32_t> lengths(ports.size(), 8), capacities(ports.size(), 64);
        std::vector<int32_t> results(ports.size(), -9);
        std::vector<std::vector<char>> storage(ports.size(), std::vector<char>(64));
        std::vector<void*> buffers;
        for (auto& b : storage) {
            buffers.push_back(b.data());
        }
        EXPECT_EQ(
            ZelvoExchangeAll(ports.data(), frames.data(), lengths.data(), buffers.data(),
                             capacities.data(), results.data(), static_cast<int32_t>(ports.size())),
            0);
        return results;
    };
    // Both registered in one wait: the other port first, the kept one after it.
    exchange_all({other.port, kept.port});
    std::vector<int32_t> other_results;
    Millis other_took{};
    std::thread other_call(
        [&] { other_took = timed([&] { other_results = exchange_all({other.port}); }); });
    std::this_thread::sleep_for(milliseconds(100));  // the other call is waiting
    char buffer[64];
    int32_t got = -9;
    {
        CancelLater cancel(kept.port, milliseconds(200));
        got = ZelvoRead(kept.port, buffer, sizeof buffer);
        EXPECT_LT(ms_between(cancel.when(), Clock::now()), kCancelMs);
    }
    EXPECT_EQ(got, 0);
    EXPECT_EQ(ZelvoLastReadEnd(kept.port, nullptr), ZELVO_READ_CANCELLED);
    other_call.join();
    EXPECT_EQ(other_results, std::vector<int32_t>{0});
    EXPECT_EQ(ZelvoLastReadEnd(other.port, nullptr), ZELVO_READ_TIMEOUT) << "went on to its end";
    EXPECT_GE(other_took.count(), 1324.0 - 1);
    // And the kept port's next ExchangeAll still ends at a cancel.
    CancelLater cancel(kept.port, milliseconds(200));
    const Millis took = timed([&] { exchange_all({other.port, kept.port}); });
    EXPECT_EQ(ZelvoLastReadEnd(kept.port, nullptr), ZELVO_READ_CANCELLED);
    EXPECT_EQ(ZelvoLastReadEnd(other.port, nullptr), ZELVO_READ_TIMEOUT);
    EXPECT_GE(took.count(), 1324.0 - 1);
}

// A call whose ports share several waits (one wake-up for all of them): a cancel ends the
// window of its port in whichever wait it is, and no other.
TEST(Cancel, InAnExchangeAllOfSeveralWaitsOnlyTheCancelledPortsWindowEnds) {
    if (zelvo::tests::thread_sanitizer_counts_locks()) {
        GTEST_SKIP() << "ThreadSanitizer's deadlock detector follows at most 64 held locks; "
                        "exchange_all_over_several_waits_tsan runs this with it off";
    }
    zelvo::tests::EchoConnections server;
    constexpr std::size_t kPorts = 300;  // three waits
    std::vector<std::unique_ptr<Handle>> handles;
    for (std::size_t i = 0; i < kPorts; ++i) {
        handles.push_back(std::make_unique<Handle>(server.name()));
        ASSERT_NE(handles.back()->port, nullptr) << std::strerror(errno);
    }
    constexpr std::size_t kFirstSilent = 10, kLastSilent = 250;  // the first wait's, the last's
    for (const std::size_t cancelled : {kFirstSilent, kLastSilent}) {
        SCOPED_TRACE(cancelled);
        std::vector<ZelvoPort*> ports;
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < kPorts; ++i) {
            ports.push_back(handles[i]->port);
            const bool silent = i == kFirstSilent || i == kLastSilent;
            texts.push_back((silent ? "SILENT" : "P") + std::to_string(i) + "\r\n");
        }
        std::vector<const void*> frames;
        std::vector<int32_t> lengths, capacities(kPorts, 64), results(kPorts, -9);
        std::vector<std::vector<char>> storage(kPorts, std::vector<char>(64));
        std::vector<void*> buffers;
        for (std::size_t i = 0; i < kPorts; ++i) {
            frames.push_back(texts[i].data());
            lengths.push_back(static_cast<int32_t>(texts[i].size()));
            buffers.push_back(storage[i].data());
        }
        CancelLater cancel(ports[cancelled], milliseconds(200));
        const Millis took = timed([&] {
            EXPECT_EQ(
                ZelvoExchangeAll(ports.data(), frames.data(), lengths.data(), buffers.data(),
                                 capacities.data(), results.data(), static_cast<int32_t>(kPorts)),
                0);
        });
        EXPECT_TRUE(cancel.done());
        for (std::size_t i = 0; i < kPorts; ++i) {
            SCOPED_TRACE(i);
            if (i == kFirstSilent || i == kLastSilent) {
                EXPECT_EQ(results[i], 0);
                EXPECT_EQ(ZelvoLastReadEnd(ports[i], nullptr),
                          i == cancelled ? ZELVO_READ_CANCELLED : ZELVO_READ_TIMEOUT);
            } else {
                ASSERT_EQ(results[i], static_cast<int32_t>(texts[i].size()));
                EXPECT_EQ(std::string(storage[i].data(), texts[i].size()), texts[i]);
                EXPECT_EQ(ZelvoLastReadEnd(ports[i], nullptr), ZELVO_READ_GAP);
            }
        }
        EXPECT_GE(took.count(), 1324.0 - 1) << "the other silent port's window went on";
    }
}

// A cancel racing the window's own end, many times: each read either ended by itself or was
// cancelled, never both; nothing the device sent is lost or repeated, and a cancel never reaches
// a later call.
TEST(Cancel, ACancelRacingTheWindowsEndGivesOneOutcomeAndLosesNothing) {
    UnreadTerminal line;
    Handle h(line.path());
    ASSERT_NE(h.port, nullptr);
    std::string stream;
    for (int i = 0; stream.size() < 3000; ++i) {
        stream += std::to_string(i) + ",";
    }
    line.send(stream);
    std::atomic<bool> reading{true};
    std::thread canceller([&] {
        std::mt19937 random(7);
        while (reading) {
            ZelvoCancel(h.port);
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
        }
    });
    std::string got;
    int cancelled = 0;
    int full = 0;
    for (int reads = 0; got.size() < stream.size() && reads < 5000; ++reads) {
        char buffer[16];
        const int32_t n = ZelvoRead(h.port, buffer, sizeof buffer);
        ASSERT_GE(n, 0) << ZelvoErrorText(h.port);
        const int32_t end = ZelvoLastReadEnd(h.port, nullptr);
        if (end == ZELVO_READ_FULL) {
            ASSERT_EQ(n, 16);
            ++full;
        } else {
            ASSERT_EQ(end, ZELVO_READ_CANCELLED) << "after " << got.size() << " bytes";
            ++cancelled;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
    reading = false;
    canceller.join();
    EXPECT_EQ(got, stream);
    EXPECT_GT(full, 0);
    EXPECT_GT(cancelled, 0);
    // No cancel outlives its call.
    line.send("LAST\r\n");
    EXPECT_EQ(read_text(h.port), "LAST\r\n");
    EXPECT_EQ(ZelvoLastReadEnd(h.port, nullptr), ZELVO_READ_GAP);
}

}  // namespace
}  // namespace zelvo::tests
