// Ports behind a network serial server: Debian's ser2net on the loopback address in front of a
// device on a pseudo-terminal, reached as rfc2217://127.0.0.1:PORT and socket://127.0.0.1:PORT.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/device_test.h"
#include "support/network_servers.h"

namespace zelvo::tests {
namespace {

using sim::Micros;
using std::chrono::milliseconds;

constexpr double kGapMs = 100.0;
constexpr double kTotalMs = 1324.0;
const double kLateMs = late_tolerance_ms();

// Answers like a device with a few test behaviours: "SILENT" gets nothing, "CHUNKS" three
// chunks 60 ms apart, "TRICKLE" a byte every 40 ms; anything else is echoed, byte for byte.
sim::Reply respond(const Bytes& frame) {
    const std::string text(frame.begin(), frame.end() - 2);
    if (text == "SILENT") {
        return {};
    }
    if (text == "CHUNKS") {
        return {{{Micros{0}, sim::to_bytes("ab"), {}},
                 {milliseconds(60), sim::to_bytes("cd"), {}},
                 {milliseconds(60), sim::to_bytes("ef\r\n"), {}}},
                false};
    }
    if (text == "TRICKLE") {
        return {{{Micros{0}, Bytes(60, 'z'), milliseconds(40)}}, false};
    }
    return {{{Micros{0}, frame, {}}}, false};
}

// ser2net with one RFC 2217 and one raw TCP connection, each to its own device.
class Ser2netPair {
  public:
    void start() { server_.start(); }
    void stop() { server_.stop(); }
    std::string rfc2217() const { return server_[0].rfc2217(); }
    std::string raw() const { return server_[1].raw(); }

    std::unique_ptr<sim::DeviceLine> rfc_device = std::make_unique<sim::DeviceLine>(respond);
    std::unique_ptr<sim::DeviceLine> raw_device = std::make_unique<sim::DeviceLine>(respond);

  private:
    Ser2net server_{{{"telnet(rfc2217),tcp", rfc_device->slave_path(), ""},
                     {"tcp", raw_device->slave_path(), ""}}};
};

class Network : public ::testing::Test {
  protected:
    void TearDown() override { CloseCommPort(); }
    Ser2netPair server_;
};

Millis exchange(const char* frame, std::string& reply) {
    return timed([&] {
        EXPECT_GT(PortWrite(frame), 0);
        OwnedReply raw(PortRead());
        reply = raw.text();
    });
}

TEST_F(Network, CommandsAndWindowEndingsThroughBothProtocols) {
    for (const std::string& name : {server_.rfc2217(), server_.raw()}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(OpenCommPort(name.c_str())) << std::strerror(errno);
        OwnedReply version(GetVer());
        EXPECT_EQ(version.text(), "\xAA\xFA\xAA\r\n");
        OwnedReply written(WriteSet("1234567", 5, 3, "890"));
        EXPECT_EQ(written.bytes(),
                  frame_of({0xAA, 0xFA, 0x03, 1, 2, 3, 4, 5, 6, 7, 5, 3, 8, 9, 0, 0x0D, 0x0A}));
        for (char* (*command)() : {ReadSet, SetDefault}) {
            OwnedReply reply(command());
            EXPECT_EQ(reply.length(), 5);
        }
        std::string reply;
        Millis took = exchange("SILENT\r\n", reply);
        EXPECT_EQ(reply, "");
        EXPECT_GE(took.count(), kTotalMs - 1);
        EXPECT_LT(took.count(), kTotalMs + kLateMs);
        EXPECT_EQ(LastReadEnd(nullptr), ZELVO_READ_TIMEOUT);
        took = exchange("CHUNKS\r\n", reply);
        EXPECT_EQ(reply, "abcdef\r\n");
        EXPECT_GE(took.count(), 120 + kGapMs - 1);
        EXPECT_LT(took.count(), 120 + kGapMs + kLateMs);
        took = exchange("TRICKLE\r\n", reply);
        EXPECT_GE(took.count(), kTotalMs - 1);
        EXPECT_LT(took.count(), kTotalMs + kLateMs);
        EXPECT_GT(reply.size(), 25u);
        EXPECT_LT(reply.size(), 40u);
        std::this_thread::sleep_for(milliseconds(1300));
        OwnedReply rest(PortRead());  // the trickle's rest
        EXPECT_TRUE(CloseCommPort());
        std::this_thread::sleep_for(milliseconds(100));  // ser2net lets the device go
    }
}

TEST_F(Network, Rfc2217SetsTheLineAndCarries0xFFBothWays) {
    ASSERT_TRUE(OpenCommPort(server_.rfc2217().c_str())) << std::strerror(errno);
    // ser2net opened the line at 115200; the negotiation set it to 9600 8N1.
    expect_9600_8n1(server_.rfc_device->slave_path());

    server_.rfc_device->clear_received();
    OwnedReply echoed(WriteSet("1234567", 0xFF, 2, "99"));
    const Bytes frame =
        frame_of({0xAA, 0xFA, 0x03, 1, 2, 3, 4, 5, 6, 7, 0xFF, 2, 9, 9, 0x0D, 0x0A});
    EXPECT_EQ(server_.rfc_device->received(), frame) << "the device got 0xFF once, unescaped";
    EXPECT_EQ(echoed.bytes(), frame) << "the reply's 0xFF came back once";
    const Bytes all_ff(300, 0xFF);
    server_.rfc_device->send(all_ff);
    OwnedReply burst(PortRead());
    EXPECT_EQ(burst.bytes(), all_ff) << "escapes are not counted as reply bytes";
}

TEST_F(Network, RefusedServerFailsTheOpenAtOnce) {
    const std::string name = "rfc2217://127.0.0.1:" + std::to_string(free_port());
    errno = 0;
    const Millis took = timed([&] { EXPECT_FALSE(OpenCommPort(name.c_str())); });
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_LT(took.count(), late_tolerance_ms(1000.0));
    EXPECT_FALSE(CloseCommPort());
    errno = 0;
    EXPECT_FALSE(OpenCommPort(("socket://[::1]:" + std::to_string(free_port())).c_str()));
    EXPECT_TRUE(errno == ECONNREFUSED || errno == EADDRNOTAVAIL) << "IPv6 loopback: " << errno;
    struct Case {
        const char* name;
        int error;
    };
    const Case malformed[] = {{"socket://127.0.0.1", EINVAL},
                              {"socket://:4000", EINVAL},
                              {"rfc2217://[::1:4000", EINVAL}};
    for (const Case& c : malformed) {
        SCOPED_TRACE(c.name);
        errno = 0;
        EXPECT_FALSE(OpenCommPort(c.name));
        EXPECT_EQ(errno, c.error);
    }
}

TEST_F(Network, ServerGoingAwayIsADeviceGoneAndReopenWorksWhenItIsBack) {
    for (const std::string& name : {server_.rfc2217(), server_.raw()}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(OpenCommPort(name.c_str()));
        ASSERT_EQ(PortWrite("SILENT\r\n"), 8);
        std::thread killer([&] {
            std::this_thread::sleep_for(milliseconds(200));
            server_.stop();
        });
        char* raw = nullptr;
        const Millis took = timed([&] { raw = PortRead(); });
        killer.join();
        OwnedReply reply(raw);
        EXPECT_EQ(reply.length(), 0);
        EXPECT_LT(took.count(), 200 + kLateMs) << "the window ends when the server goes";
        int32_t error = 0;
        EXPECT_EQ(LastReadEnd(&error), ZELVO_READ_DEVICE_GONE);
        EXPECT_EQ(error, ECONNRESET);
        EXPECT_EQ(PortWrite("AT\r\n"), 0);
        EXPECT_TRUE(CloseCommPort());
        EXPECT_FALSE(OpenCommPort(name.c_str())) << "the server is down";
        server_.start();
        ASSERT_TRUE(OpenCommPort(name.c_str()));
        OwnedReply version(GetVer());
        EXPECT_EQ(version.text(), "\xAA\xFA\xAA\r\n");
        EXPECT_TRUE(CloseCommPort());
        std::this_thread::sleep_for(milliseconds(100));
    }
}

// A one-connection server that runs a script on its client (by default: says `greeting`, then
// stays silent), for the negotiation's unhappy paths and hostile servers, which ser2net is not.
class ScriptedServer {
  public:
    using Script = std::function<void(int client, const std::atomic<bool>& stop)>;
    explicit ScriptedServer(Bytes greeting)
        : ScriptedServer([greeting](int client, const std::atomic<bool>&) {
              if (!greeting.empty()) {
                  (void)!::send(client, greeting.data(), greeting.size(), MSG_NOSIGNAL);
              }
          }) {}
    explicit ScriptedServer(Script script) : script_(std::move(script)) {
        listener_ = loopback_listener(1, &port_);
        thread_ = std::thread([this] {
            client_ = ::accept(listener_, nullptr, nullptr);
            if (client_ >= 0) {
                script_(client_, stop_);
            }
        });
    }
    ~ScriptedServer() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        if (client_ >= 0) {
            ::shutdown(client_, SHUT_RDWR);  // ends a script blocked in a write
        }
        thread_.join();
        if (client_ >= 0) {
            ::close(client_);
        }
        ::close(listener_);
    }
    std::string rfc2217() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
    std::string raw() const { return "socket://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

  private:
    Script script_;
    std::atomic<bool> stop_{false};
    std::atomic<int> client_{-1};
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

constexpr std::uint8_t IAC = 255, SB = 250, SE = 240, WILL = 251, DO = 253, DONT = 254;
constexpr std::uint8_t COM_PORT = 44, BINARY = 0;

// The server's answers to the four line settings, with the values given.
Bytes acknowledgements(std::uint32_t baud, std::uint8_t size, std::uint8_t parity,
                       std::uint8_t stop) {
    Bytes out;
    const auto answer = [&out](std::uint8_t code, std::initializer_list<std::uint8_t> value) {
        for (const std::uint8_t byte : {IAC, SB, COM_PORT, code}) {
            out.push_back(byte);
        }
        for (const std::uint8_t byte : value) {
            out.push_back(byte);
        }
        out.push_back(IAC);
        out.push_back(SE);
    };
    answer(101, {static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
                 static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)});
    answer(102, {size});
    answer(103, {parity});
    answer(104, {stop});
    return out;
}

Bytes agreed_line() {
    Bytes out = {IAC, DO, COM_PORT, IAC, WILL, BINARY};
    const Bytes acks = acknowledgements(9600, 8, 1, 1);
    out.insert(out.end(), acks.begin(), acks.end());
    return out;
}

// Writes bytes to the client over and over until stopped; never reads.
void flood(int client, const std::atomic<bool>& stop, const Bytes& bytes) {
    while (!stop && ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL) > 0) {
    }
}

TEST(NetworkNegotiation, ServersThatRefuseOrStaySilentAreBounded) {
    struct Case {
        const char* name;
        Bytes greeting;
        bool opens;
        int error;
        double at_least_ms;  // the bound that is waited out
    };
    const Case cases[] = {
        {"refuses the COM-PORT-OPTION", {IAC, DONT, COM_PORT}, false, EPROTONOSUPPORT, 0},
        {"never answers the offer", {}, false, ETIMEDOUT, 1000},
        {"agrees but never answers the settings", {IAC, DO, COM_PORT}, true, 0, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.greeting);
        errno = 0;
        bool opened = false;
        const Millis took = timed([&] { opened = OpenCommPort(server.rfc2217().c_str()); });
        EXPECT_EQ(opened, c.opens);
        if (!c.opens) {
            EXPECT_EQ(errno, c.error);
        }
        EXPECT_GE(took.count(), c.at_least_ms - 1);
        EXPECT_LT(took.count(), c.at_least_ms + kLateMs) << "never waits past its bound";
        CloseCommPort();
    }
}

// In one ZelvoExchangeAll, ports that must connect again (?reconnect, their gateway gone and back
// but silent, so each new connection waits out the negotiation's bound) connect at once, and no
// other port's window waits for them: the call takes one bound, not one per reconnect, and the
// present port answers as usual.
TEST(NetworkReconnect, ReconnectsInOneExchangeAllAreMadeTogetherBesideTheOtherPorts) {
    // Agrees the line, then goes: the next connection is taken by the kernel and never answered.
    const auto agree_then_go = [](int client, const std::atomic<bool>&) {
        const Bytes agreed = agreed_line();
        (void)!::send(client, agreed.data(), agreed.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(milliseconds(200));
        ::shutdown(client, SHUT_RDWR);
    };
    ScriptedServer first_gateway(agree_then_go);
    ScriptedServer second_gateway(agree_then_go);
    ScriptedServer present([](int client, const std::atomic<bool>& stop) {
        char bytes[64];
        for (ssize_t n; !stop && (n = ::recv(client, bytes, sizeof bytes, 0)) > 0;) {
            if (std::memchr(bytes, '\n', static_cast<std::size_t>(n)) != nullptr) {
                (void)!::send(client, "PONG\r\n", 6, MSG_NOSIGNAL);
            }
        }
    });
    ZelvoPort* ports[3] = {ZelvoOpen((first_gateway.rfc2217() + "?reconnect").c_str()),
                           ZelvoOpen((second_gateway.rfc2217() + "?reconnect").c_str()),
                           ZelvoOpen(present.raw().c_str())};
    for (ZelvoPort* port : ports) {
        ASSERT_NE(port, nullptr) << std::strerror(errno);
    }
    std::array<char, 64> scratch{};
    for (int i = 0; i < 2; ++i) {  // each finds its connection gone
        EXPECT_EQ(ZelvoRead(ports[i], scratch.data(), 64), ZELVO_DEVICE_GONE);
    }
    const void* frames[3] = {"AT\r\n", "AT\r\n", "AT\r\n"};
    const int32_t lengths[3] = {4, 4, 4};
    std::array<std::array<char, 64>, 3> replies{};
    void* buffers[3] = {replies[0].data(), replies[1].data(), replies[2].data()};
    const int32_t capacities[3] = {64, 64, 64};
    int32_t results[3] = {};
    int32_t status = -1;
    const Millis took = timed([&] {
        status = ZelvoExchangeAll(ports, frames, lengths, buffers, capacities, results, 3);
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(results[0], ZELVO_DEVICE_GONE) << "the reconnect waited out the silent server";
    EXPECT_EQ(results[1], ZELVO_DEVICE_GONE);
    ASSERT_EQ(results[2], 6);
    EXPECT_EQ(std::string(replies[2].data(), 6), "PONG\r\n");
    EXPECT_GE(took.count(), 1000.0 - 1) << "a reconnect waits out the negotiation's bound";
    EXPECT_LT(took.count(), 1000.0 + kGapMs + kLateMs) << "the two reconnects went one by one";
    for (ZelvoPort* port : ports) {
        EXPECT_TRUE(ZelvoClose(port));
    }
}

// A server under Nagle's rule (ser2net's default) sends a reply's second piece only once its
// first is acknowledged: a host that delays its acknowledgement (the system's 40 ms) holds the
// reply back by that much. Then a reply whose first piece ends the frame costs no request for
// an early acknowledgement, and changes nothing: each reply still comes whole, in one window.
TEST(NetworkReplies, AReplyInPiecesIsNotHeldBackByADelayedAcknowledgement) {
    constexpr auto kBetweenPieces = milliseconds(10);
    ScriptedServer device([&](int client, const std::atomic<bool>& stop) {
        char bytes[64];
        for (ssize_t n; !stop && (n = ::recv(client, bytes, sizeof bytes, 0)) > 0;) {
            if (std::memchr(bytes, '\n', static_cast<std::size_t>(n)) == nullptr) {
                continue;
            }
            if (bytes[0] == 'W') {  // a whole reply at once, then a lone piece
                (void)!::send(client, "WHOLE\r\n", 7, MSG_NOSIGNAL);
            } else {
                (void)!::send(client, "FIRST-", 6, MSG_NOSIGNAL);
                std::this_thread::sleep_for(kBetweenPieces);
                (void)!::send(client, "SECOND\r\n", 8, MSG_NOSIGNAL);
            }
        }
    });
    ZelvoPort* port = ZelvoOpen(device.raw().c_str());
    ASSERT_NE(port, nullptr) << std::strerror(errno);
    struct Arrivals {
        std::vector<std::int64_t> micros;
    } arrivals;
    const auto record = [](void* context, int32_t event, const uint8_t*, int32_t,
                           int64_t microseconds) {
        if (event == ZELVO_TRACE_RECEIVED) {
            static_cast<Arrivals*>(context)->micros.push_back(microseconds);
        }
    };
    ASSERT_TRUE(ZelvoSetTrace(port, record, &arrivals));
    // The host's side leaves its quick acknowledgements behind after a few exchanges; the
    // later ones are the ones that show the delay.
    std::vector<double> waits;
    for (int i = 0; i < 16; ++i) {
        const bool whole = i % 2 == 1;
        arrivals.micros.clear();
        const std::string expected = whole ? "WHOLE\r\n" : "FIRST-SECOND\r\n";
        // A window as long as the reply ends with it, so the next frame follows at once: the
        // host's side then takes the line for a conversation and delays its acknowledgements.
        const auto capacity = static_cast<int32_t>(expected.size());
        std::array<char, 64> reply{};
        int32_t got = 0;
        if (i % 4 < 2) {
            ASSERT_EQ(ZelvoWrite(port, whole ? "W\r\n" : "P\r\n", 3), 3);
            got = ZelvoRead(port, reply.data(), capacity);
        } else {  // the same through a shared wait
            const void* frame = whole ? "W\r\n" : "P\r\n";
            const int32_t length = 3;
            void* buffer = reply.data();
            ASSERT_EQ(ZelvoExchangeAll(&port, &frame, &length, &buffer, &capacity, &got, 1), 0);
        }
        ASSERT_EQ(std::string(reply.data(), static_cast<std::size_t>(std::max(got, 0))), expected);
        EXPECT_EQ(ZelvoLastReadEnd(port, nullptr), ZELVO_READ_FULL);
        if (!whole) {
            ASSERT_EQ(arrivals.micros.size(), 2U) << "the pieces came as two runs";
            waits.push_back(static_cast<double>(arrivals.micros[1] - arrivals.micros[0]) / 1000);
        }
    }
    std::sort(waits.begin(), waits.end());
    const double median = waits[waits.size() / 2];
    EXPECT_GE(median, 10.0 - 1) << "the second piece came before the server sent it";
    EXPECT_LT(median, 10.0 + 20) << "the second piece waited for a delayed acknowledgement";
    EXPECT_TRUE(ZelvoClose(port));
}

// Servers that break the rules: every open and window still ends within its bound, and what the
// server did is said, not hidden.
TEST(HostileServers, NegotiationStormsThatNeverReadEndWithinTheBounds) {
    const Bytes storm = {IAC, DO, BINARY, IAC, DONT, BINARY, IAC, DO, 3, IAC, DONT, 3};
    {
        SCOPED_TRACE("during the open, never agreeing");
        ScriptedServer server(
            [&](int client, const std::atomic<bool>& stop) { flood(client, stop, storm); });
        errno = 0;
        ZelvoPort* port = nullptr;
        const Millis took = timed([&] { port = ZelvoOpen(server.rfc2217().c_str()); });
        EXPECT_EQ(port, nullptr);
        EXPECT_EQ(errno, ETIMEDOUT);
        EXPECT_LT(took.count(), 1000 + kLateMs);
    }
    {
        SCOPED_TRACE("mid-window, after a proper open");
        ScriptedServer server([&](int client, const std::atomic<bool>& stop) {
            const Bytes agreed = agreed_line();
            (void)!::send(client, agreed.data(), agreed.size(), MSG_NOSIGNAL);
            std::this_thread::sleep_for(milliseconds(300));  // the open is done by now
            flood(client, stop, storm);
        });
        ZelvoPort* port = ZelvoOpen(server.rfc2217().c_str());
        ASSERT_NE(port, nullptr) << ZelvoErrorText(nullptr);
        char buffer[64];
        for (int window = 0; window < 3; ++window) {
            const Millis took =
                timed([&] { EXPECT_EQ(ZelvoRead(port, buffer, sizeof buffer), 0); });
            EXPECT_LT(took.count(), 1324 + kLateMs) << "window " << window;
        }
        const Millis closing = timed([&] { EXPECT_TRUE(ZelvoClose(port)); });
        EXPECT_LT(closing.count(), kLateMs);
    }
}

TEST(HostileServers, AcknowledgedSettingsOtherThanAskedFailTheOpen) {
    struct Case {
        Bytes acks;
        const char* reason;
    };
    const Case cases[] = {
        {acknowledgements(115200, 8, 1, 1), "the server set the baud rate to 115200, not 9600"},
        {acknowledgements(9600, 7, 1, 1), "the server set the data size to 7, not 8"},
        {acknowledgements(9600, 8, 2, 1), "the server set the parity (1: none) to 2, not 1"},
        {acknowledgements(9600, 8, 1, 2), "the server set the stop size (1: one bit) to 2, not 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        Bytes greeting = {IAC, DO, COM_PORT};
        greeting.insert(greeting.end(), c.acks.begin(), c.acks.end());
        ScriptedServer server(greeting);
        errno = 0;
        EXPECT_EQ(ZelvoOpen(server.rfc2217().c_str()), nullptr);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(
            std::string(ZelvoErrorText(nullptr)),
            "cannot open " + server.rfc2217() + ": the line settings were refused: " + c.reason);
    }
}

TEST(HostileServers, ASubnegotiationWithoutEndIsAProtocolError) {
    Bytes endless = {IAC, SB, COM_PORT, 107};
    endless.insert(endless.end(), 1000, 'x');  // no IAC SE, ever
    for (const bool during_open : {true, false}) {
        SCOPED_TRACE(during_open ? "during the open" : "mid-window");
        ScriptedServer server([&](int client, const std::atomic<bool>& stop) {
            const Bytes agreed = during_open ? Bytes{IAC, DO, COM_PORT} : agreed_line();
            (void)!::send(client, agreed.data(), agreed.size(), MSG_NOSIGNAL);
            if (!during_open) {
                std::this_thread::sleep_for(milliseconds(300));  // the open is done by now
            }
            (void)!::send(client, endless.data(), endless.size(), MSG_NOSIGNAL);
            while (!stop) {
                std::this_thread::sleep_for(milliseconds(10));
            }
        });
        errno = 0;
        ZelvoPort* port = ZelvoOpen(server.rfc2217().c_str());
        if (during_open) {
            EXPECT_EQ(port, nullptr);
            EXPECT_EQ(errno, EPROTO);
            continue;
        }
        ASSERT_NE(port, nullptr) << ZelvoErrorText(nullptr);
        char buffer[64];
        std::this_thread::sleep_for(milliseconds(400));
        errno = 0;
        EXPECT_EQ(ZelvoRead(port, buffer, sizeof buffer), ZELVO_DEVICE_GONE);
        EXPECT_EQ(errno, EPROTO);
        EXPECT_NE(std::string(ZelvoErrorText(port)).find("Protocol error"), std::string::npos)
            << ZelvoErrorText(port);
        EXPECT_TRUE(ZelvoClose(port));
    }
}

// Closes the connection; the descriptor stays open (on /dev/null) for the ScriptedServer to close.
void close_connection(int client) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, client);
    ::close(null);
}

// Ends the connection with a reset, as a server that closes with its client's input unread.
void reset_connection(int client) {
    const linger reset{1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close_connection(client);
}

// Until the server has acknowledged the line settings, what it sends as data is its own (a
// banner, or bytes the device sent at the server's earlier settings), never a reply; the
// device's data after the acknowledgements is the reply, also in the same segment.
TEST(HostileServers, OnlyDataAfterTheAcknowledgementsIsTheReply) {
    const std::string before(3000, 'b');
    const std::string after = "device data\r\n";
    for (const bool same_segment : {true, false}) {
        SCOPED_TRACE(same_segment ? "after the acks, in their segment" : "after the acks, later");
        ScriptedServer server([&](int client, const std::atomic<bool>& stop) {
            Bytes script = {IAC, DO, COM_PORT};
            script.insert(script.end(), before.begin(), before.end());
            const Bytes acks = acknowledgements(9600, 8, 1, 1);
            script.insert(script.end(), acks.begin(), acks.end());
            if (same_segment) {
                script.insert(script.end(), after.begin(), after.end());
            }
            (void)!::send(client, script.data(), script.size(), MSG_NOSIGNAL);
            if (!same_segment) {
                std::this_thread::sleep_for(milliseconds(200));
                (void)!::send(client, after.data(), after.size(), MSG_NOSIGNAL);
            }
            while (!stop) {
                std::this_thread::sleep_for(milliseconds(10));
            }
        });
        ZelvoPort* port = ZelvoOpen(server.rfc2217().c_str());
        ASSERT_NE(port, nullptr) << ZelvoErrorText(nullptr);
        std::string received;
        char buffer[1024];
        for (int32_t n = 1; n > 0;) {
            n = ZelvoRead(port, buffer, sizeof buffer);
            received.append(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
        }
        EXPECT_EQ(received, after);
        EXPECT_TRUE(ZelvoClose(port));
    }
}

// A server that refuses the port says why and ends the connection: before agreeing to the
// COM-PORT-OPTION (it ends at once), or after, with the client's settings unread (its end is then
// a reset, which the client may meet sending the settings). Either way the server's words are
// the reason, with the errno a local device would give.
TEST(HostileServers, ServersThatSayWhyTheyRefuseAreHeard) {
    struct Case {
        const char* said;
        int error;  // 0: the connection's own
    };
    const Case cases[] = {{"Port already in use", EBUSY},
                          {"Device open failure: Value or file not found", ENOENT},
                          {"Go away", 0}};
    enum class Refusal {
        at_once,
        after_agreeing,  // and then resets the connection, the client's bytes unread
        // As ser2net: its negotiation and words go out as it closes, and it never reads. Bytes
        // of the client's there unread would make the close a reset, which drops them unsent.
        as_it_closes,
    };
    struct Way {
        Refusal refusal;
        const char* name;
    };
    for (const Case& c : cases) {
        for (const Way& way :
             {Way{Refusal::at_once, ""}, Way{Refusal::after_agreeing, ", after agreeing"},
              Way{Refusal::as_it_closes, ", as it closes"}}) {
            SCOPED_TRACE(std::string(c.said) + way.name);
            const Refusal refusal = way.refusal;
            ScriptedServer server([&](int client, const std::atomic<bool>&) {
                Bytes script;
                if (refusal == Refusal::after_agreeing) {
                    script = {IAC, DO, COM_PORT};
                    std::this_thread::sleep_for(milliseconds(50));  // the client's offer is here
                } else if (refusal == Refusal::as_it_closes) {
                    script = {IAC, DO, COM_PORT};
                    pollfd offer{client, POLLIN, 0};
                    (void)::poll(&offer, 1, 20);  // a client that speaks first has by now
                }
                const std::string text = std::string(c.said) + "\r\n";
                script.insert(script.end(), text.begin(), text.end());
                const int held = refusal == Refusal::as_it_closes ? MSG_MORE : 0;
                (void)!::send(client, script.data(), script.size(), MSG_NOSIGNAL | held);
                if (refusal == Refusal::after_agreeing) {
                    reset_connection(client);
                } else if (refusal == Refusal::as_it_closes) {
                    close_connection(client);
                } else {
                    ::shutdown(client, SHUT_RDWR);
                }
            });
            errno = 0;
            EXPECT_EQ(ZelvoOpen(server.rfc2217().c_str()), nullptr);
            if (c.error != 0) {
                EXPECT_EQ(errno, c.error);
            } else {
                EXPECT_TRUE(errno == ECONNRESET || errno == EPIPE) << errno;
            }
            EXPECT_EQ(
                std::string(ZelvoErrorText(nullptr)),
                "cannot open " + server.rfc2217() + ": the server refused the port: " + c.said);
        }
    }
    // A server that ends the connection without a word: said so, never "the line settings were
    // refused".
    ScriptedServer silent([](int client, const std::atomic<bool>&) {
        const Bytes agreed = {IAC, DO, COM_PORT};
        (void)!::send(client, agreed.data(), agreed.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(milliseconds(50));
        reset_connection(client);
    });
    errno = 0;
    EXPECT_EQ(ZelvoOpen(silent.rfc2217().c_str()), nullptr);
    const int error = errno;
    EXPECT_TRUE(error == ECONNRESET || error == EPIPE) << error;
    EXPECT_EQ(std::string(ZelvoErrorText(nullptr)),
              "cannot open " + silent.rfc2217() +
                  ": the server ended the connection: " + std::strerror(error));
    // A raw connection has no negotiation: the server's text reaches the host as the line's
    // bytes, and they are then the device's, never quoted as the reason the device went away.
    ScriptedServer raw([](int client, const std::atomic<bool>&) {
        const std::string text = "Port already in use\r\n";
        (void)!::send(client, text.data(), text.size(), MSG_NOSIGNAL);
        ::shutdown(client, SHUT_RDWR);
    });
    ZelvoPort* port = ZelvoOpen(raw.raw().c_str());
    ASSERT_NE(port, nullptr) << ZelvoErrorText(nullptr);
    char buffer[64];
    std::string received;
    int gone_error = 0;
    for (int call = 0; call < 3 && gone_error == 0; ++call) {  // the text, then the hang-up
        errno = 0;
        const int32_t n = ZelvoRead(port, buffer, sizeof buffer);
        received.append(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
        if (std::string(ZelvoErrorText(port)).find("went away") != std::string::npos) {
            gone_error = errno;  // the call that found the connection gone
        }
    }
    EXPECT_EQ(received, "Port already in use\r\n");
    EXPECT_EQ(gone_error, ECONNRESET);
    EXPECT_EQ(std::string(ZelvoErrorText(port)),
              std::string("the device went away during a read: ") + std::strerror(ECONNRESET));
    EXPECT_EQ(ZelvoRead(port, buffer, sizeof buffer), ZELVO_DEVICE_GONE);
    EXPECT_TRUE(ZelvoClose(port));
}

TEST(HostileServers, NamesAreCheckedAsUrisAre) {
    for (const char* name : {"socket://127.0.0.1:99999", "socket://[::1]:67753",
                             "rfc2217://127.0.0.1:0", "socket://127.0.0.1:65536"}) {
        SCOPED_TRACE(name);
        errno = 0;
        EXPECT_EQ(ZelvoOpen(name), nullptr);
        EXPECT_EQ(errno, EINVAL) << "a port outside 1..65535 never reaches another server";
        EXPECT_FALSE(OpenCommPort(name));
        EXPECT_EQ(errno, EINVAL);
    }
    ScriptedServer upper(agreed_line());
    const std::string name = "RFC2217://127.0.0.1:" + std::to_string(upper.port());
    ZelvoPort* port = ZelvoOpen(name.c_str());
    EXPECT_NE(port, nullptr) << "the scheme in any case: " << ZelvoErrorText(nullptr);
    EXPECT_TRUE(ZelvoClose(port));
}

TEST_F(Network, HandlesReachTheServerToo) {
    ZelvoPort* port = ZelvoOpen(server_.rfc2217().c_str());
    ASSERT_NE(port, nullptr) << ZelvoErrorText(nullptr);
    char buffer[64];
    EXPECT_EQ(ZelvoGetVer(port, buffer, sizeof buffer), 5);
    EXPECT_EQ(ZelvoWrite(port, "\xFF\xFF\r\n", 4), 4);
    EXPECT_EQ(ZelvoRead(port, buffer, 3), 3) << "capacity counts delivered bytes";
    EXPECT_EQ(std::string(buffer, 3), "\xFF\xFF\r");
    EXPECT_EQ(ZelvoRead(port, buffer, 64), 1);
    EXPECT_TRUE(ZelvoClose(port));
}

}  // namespace
}  // namespace zelvo::tests
