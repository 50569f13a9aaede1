// Network serial servers as users configure them, none of them written here: ser2net with a
// busy port, a missing device, a banner and kickolduser; pyserial's RFC 2217 server class; socat
// as a raw TCP server. What the server says is the reason of a failed open; what the device says
// is never a reason; a banner is never a reply; a port closed can be opened again at once.
#include <fcntl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/device_test.h"
#include "support/network_servers.h"

namespace zelvo::tests {
namespace {

sim::Reply echo(const Bytes& frame) {
    return {{{sim::Micros{0}, frame, {}}}, false};
}

const Bytes kGetVerFrame = {0xAA, 0xFA, 0xAA, 0x0D, 0x0A};

// A device whose reply is a line of text, as the device's version is.
sim::Reply version_text(const Bytes&) {
    return {{{sim::Micros{0}, sim::to_bytes("ZELVO-SIM 1.0.0\r\n"), {}}}, false};
}

std::string system_text(int error) {
    return std::strerror(error);
}

// Devices behind ser2net: a port and the connections of the cases below.
class Ser2netFleet {
  public:
    std::unique_ptr<sim::DeviceLine> device = std::make_unique<sim::DeviceLine>(echo);
    std::unique_ptr<sim::DeviceLine> raw_device = std::make_unique<sim::DeviceLine>(echo);
    std::unique_ptr<sim::DeviceLine> kicked_device =
        std::make_unique<sim::DeviceLine>(version_text);
    std::unique_ptr<sim::DeviceLine> banner_device = std::make_unique<sim::DeviceLine>(echo);
    Ser2net server{{
        {"telnet(rfc2217),tcp", device->slave_path(), ""},
        {"tcp", raw_device->slave_path(), ""},
        {"telnet(rfc2217),tcp", "/tmp/zelvo-no-such-device", ""},
        {"telnet(rfc2217),tcp", kicked_device->slave_path(), "    kickolduser: true\n"},
        {"telnet(rfc2217),tcp", banner_device->slave_path(),
         "    banner: Welcome to ser2net\\r\\n\n"},
    }};
    std::string rfc2217() const { return server[0].rfc2217(); }
    std::string raw() const { return server[1].raw(); }
    std::string missing() const { return server[2].rfc2217(); }
    std::string kicking() const { return server[3].rfc2217(); }
    std::string banner() const { return server[4].rfc2217(); }
};

class Ser2netServers : public ::testing::Test {
  protected:
    void TearDown() override { CloseCommPort(); }
    Ser2netFleet fleet_;
};

// Ten opens of each case, as the closing note counts them: every one gives the server's reason
// with the errno a local device would give, through both APIs.
TEST_F(Ser2netServers, TheServersReasonIsTheReasonOfEveryRefusedOpen) {
    ZelvoPort* holder = ZelvoOpen(fleet_.rfc2217().c_str());
    ASSERT_NE(holder, nullptr) << ZelvoErrorText(nullptr);
    struct Case {
        std::string name;
        int error;
        std::string said;
    };
    const Case cases[] = {
        {fleet_.rfc2217(), EBUSY, "Port already in use"},
        {fleet_.missing(), ENOENT, "Device open failure: Value or file not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reason =
            "cannot open " + c.name + ": the server refused the port: " + c.said;
        std::map<std::string, int> seen;
        for (int open = 0; open < 10; ++open) {
            errno = 0;
            EXPECT_EQ(ZelvoOpen(c.name.c_str()), nullptr);
            ++seen[std::to_string(errno) + " " + ZelvoErrorText(nullptr)];
            errno = 0;
            EXPECT_FALSE(OpenCommPort(c.name.c_str()));
            ++seen[std::to_string(errno) + " " + GetErrorText()];
        }
        EXPECT_EQ(seen, (std::map<std::string, int>{{std::to_string(c.error) + " " + reason, 20}}));
    }
    EXPECT_TRUE(ZelvoClose(holder));
}

TEST_F(Ser2netServers, AClientKickedOffForANewOneIsNotToldTheDevicesWords) {
    ZelvoPort* old_user = ZelvoOpen(fleet_.kicking().c_str());
    ASSERT_NE(old_user, nullptr) << ZelvoErrorText(nullptr);
    char buffer[64];
    ASSERT_EQ(ZelvoGetVer(old_user, buffer, sizeof buffer), 17);  // the device's last words
    ZelvoPort* new_user = ZelvoOpen(fleet_.kicking().c_str());
    ASSERT_NE(new_user, nullptr) << ZelvoErrorText(nullptr);
    int32_t result = 0;
    for (int call = 0; call < 3 && result >= 0; ++call) {
        errno = 0;
        result = ZelvoGetVer(old_user, buffer, sizeof buffer);
    }
    EXPECT_EQ(result, ZELVO_DEVICE_GONE);
    const std::string text = ZelvoErrorText(old_user);
    EXPECT_TRUE(text == "the device went away during a read: " + system_text(ECONNRESET) ||
                text == "the device went away during a write: " + system_text(EPIPE) ||
                text == "the device went away during a write: " + system_text(ECONNRESET))
        << text;
    EXPECT_EQ(ZelvoGetVer(new_user, buffer, sizeof buffer), 17) << "the new client has the line";
    EXPECT_TRUE(ZelvoClose(old_user));
    EXPECT_TRUE(ZelvoClose(new_user));
}

TEST_F(Ser2netServers, ABannerIsNeverTheFirstReply) {
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(OpenCommPort(fleet_.banner().c_str())) << GetErrorText();
        OwnedReply version(GetVer());
        EXPECT_EQ(version.bytes(), kGetVerFrame) << "round " << round;
        EXPECT_TRUE(CloseCommPort());
        ZelvoPort* port = ZelvoOpen(fleet_.banner().c_str());
        ASSERT_NE(port, nullptr) << ZelvoErrorText(nullptr);
        char buffer[64];
        ASSERT_EQ(ZelvoGetVer(port, buffer, sizeof buffer), 5) << "round " << round;
        EXPECT_EQ(Bytes(buffer, buffer + 5), kGetVerFrame);
        EXPECT_TRUE(ZelvoClose(port));
    }
}

// Reopening at once, as hosts reconnect: each open right after the close of the same name.
void reopens_at_once(const std::string& name, int rounds = 10) {
    char buffer[64];
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ZelvoPort* port = ZelvoOpen(name.c_str());
        ASSERT_NE(port, nullptr) << ZelvoErrorText(nullptr);
        EXPECT_EQ(ZelvoGetVer(port, buffer, sizeof buffer), 5);
        EXPECT_TRUE(ZelvoClose(port));
        ASSERT_TRUE(OpenCommPort(name.c_str())) << GetErrorText() << " " << std::strerror(errno);
        OwnedReply version(GetVer());
        EXPECT_EQ(version.bytes(), kGetVerFrame);
        EXPECT_TRUE(CloseCommPort());
    }
}

TEST_F(Ser2netServers, APortClosedOpensAgainAtOnce) {
    for (const std::string& name : {fleet_.rfc2217(), fleet_.raw()}) {
        SCOPED_TRACE(name);
        reopens_at_once(name);
    }
}

// The same over a link that takes 50 ms each way: the close waits out the server's end (two
// trips), well inside its bound.
TEST_F(Ser2netServers, APortClosedOpensAgainAtOnceOverASlowLink) {
    const int port = free_port();
    ServerProcess link;
    link.start({"/usr/bin/python3", ZELVO_SLOW_LINK, std::to_string(port),
                std::to_string(fleet_.server[0].port), "50"},
               {port});
    const std::string name = "rfc2217://127.0.0.1:" + std::to_string(port);
    reopens_at_once(name, 3);
    ZelvoPort* port_handle = ZelvoOpen(name.c_str());
    ASSERT_NE(port_handle, nullptr) << ZelvoErrorText(nullptr);
    const Millis closing = timed([&] { EXPECT_TRUE(ZelvoClose(port_handle)); });
    EXPECT_GE(closing.count(), 100 - 1) << "the close waited for the server's end";
    EXPECT_LT(closing.count(), 1000 + late_tolerance_ms()) << "and never past its bound";
}

void record_event(void* events, int32_t event, const uint8_t*, int32_t, int64_t) {
    static_cast<std::vector<int32_t>*>(events)->push_back(event);
}

// A gateway that restarts. With ?reconnect, the call that meets the ended connection fails and
// each later one connects again, with the full line settings, traced as a reopen. Without it the
// port stays gone: a server that handed the line to another client is not fought over.
TEST_F(Ser2netServers, AGatewayThatRestartsIsFollowedOnlyWithReconnect) {
    for (const auto& [option, follows] : {std::pair{"?reconnect", true}, std::pair{"", false}}) {
        for (const std::string& address : {fleet_.rfc2217(), fleet_.raw()}) {
            const std::string name = address + option;
            SCOPED_TRACE(name);
            ZelvoPort* port = ZelvoOpen(name.c_str());
            ASSERT_NE(port, nullptr) << ZelvoErrorText(nullptr);
            std::vector<int32_t> events;
            ASSERT_TRUE(ZelvoSetTrace(port, record_event, &events));
            char reply[64];
            ASSERT_EQ(ZelvoGetVer(port, reply, sizeof reply), 5);
            fleet_.server.stop();
            fleet_.server.start();
            EXPECT_EQ(ZelvoGetVer(port, reply, sizeof reply), ZELVO_DEVICE_GONE);
            for (int call = 0; call < 2; ++call) {  // every later call, not only the first
                EXPECT_EQ(ZelvoGetVer(port, reply, sizeof reply), follows ? 5 : ZELVO_DEVICE_GONE)
                    << ZelvoErrorText(port);
            }
            const auto reopens = std::count(events.begin(), events.end(), ZELVO_TRACE_REOPEN);
            EXPECT_EQ(reopens, follows ? 1 : 0);
            if (follows && address == fleet_.rfc2217()) {
                expect_9600_8n1(fleet_.device->slave_path());  // set again on the new connection
            }
            EXPECT_TRUE(ZelvoClose(port));
        }
    }
}

TEST_F(Ser2netServers, AnOptionThereIsNoneOfIsRefusedByName) {
    struct Case {
        const char* options;
        const char* named;  // the option the reason names
    };
    for (const Case& c : {Case{"?reconect", "reconect"}, Case{"?reconnect&timeout=5", "timeout=5"},
                          Case{"?", ""}}) {
        const std::string name = fleet_.rfc2217() + c.options;
        SCOPED_TRACE(name);
        errno = 0;
        EXPECT_EQ(ZelvoOpen(name.c_str()), nullptr);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(std::string(ZelvoErrorText(nullptr)), "cannot open " + name +
                                                            ": there is no option '" + c.named +
                                                            "' (the one option is ?reconnect)");
    }
}

// pyserial's RFC 2217 server class in front of a device, one client at a time.
class PyserialServer : public ::testing::Test {
  protected:
    void SetUp() override {
        server_.start({"/usr/bin/python3", ZELVO_RFC2217_SERVER, device_->slave_path(),
                       std::to_string(port_)},
                      {port_});
    }
    void TearDown() override { CloseCommPort(); }
    std::string name() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

    std::unique_ptr<sim::DeviceLine> device_ = std::make_unique<sim::DeviceLine>(echo);
    int port_ = free_port();
    ServerProcess server_;
};

TEST_F(PyserialServer, SetsTheLineCarriesTheRepliesAndReopensAtOnce) {
    ASSERT_TRUE(OpenCommPort(name().c_str())) << GetErrorText() << " " << std::strerror(errno);
    expect_9600_8n1(device_->slave_path());
    OwnedReply written(WriteSet("1234567", 0xFF, 2, "99"));
    EXPECT_EQ(written.bytes(),
              frame_of({0xAA, 0xFA, 0x03, 1, 2, 3, 4, 5, 6, 7, 0xFF, 2, 9, 9, 0x0D, 0x0A}));
    EXPECT_TRUE(CloseCommPort());
    reopens_at_once(name());
}

// socat as a raw TCP server, a connection a process, as its manual shows it.
TEST(SocatServer, CarriesTheRepliesAndReopensAtOnce) {
    const auto device = std::make_unique<sim::DeviceLine>(echo);
    const int port = free_port();
    ServerProcess socat;
    // Each connection's process reads the device until it ends, half a second after its client
    // (socat's -t): the probe's must be gone before the first open.
    socat.start({"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                 "FILE:" + device->slave_path() + ",raw,echo=0"},
                {port}, std::chrono::milliseconds(700));
    reopens_at_once("socket://127.0.0.1:" + std::to_string(port));
}

// A host's descriptor limit as it is: ZelvoExchangeAll waits on no more descriptors than its
// ports hold, so network ports exchange with a soft limit below twice their count (a host at
// the common 1024 passes more than 512 ports).
TEST(SocatServer, ExchangeAllNeedsNoMoreDescriptorsThanThePortsHold) {
    constexpr int kPorts = 40;
    const int port = free_port();
    ServerProcess socat;  // one echo (cat) per connection
    socat.start({"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                 "EXEC:cat"},
                {port});
    const std::string name = "socket://127.0.0.1:" + std::to_string(port);
    std::vector<ZelvoPort*> ports;
    for (int i = 0; i < kPorts; ++i) {
        ports.push_back(ZelvoOpen(name.c_str()));
        ASSERT_NE(ports.back(), nullptr) << ZelvoErrorText(nullptr);
    }
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit lowered = before;
    lowered.rlim_cur = static_cast<rlim_t>(open_descriptor_count() + 4);
    ASSERT_LT(lowered.rlim_cur, static_cast<rlim_t>(2 * kPorts)) << "the case needs a lower limit";
    std::vector<std::string> frames;
    std::vector<const void*> frame_pointers;
    std::vector<int32_t> lengths, capacities(kPorts, 64), results(kPorts, 12345);
    std::vector<std::vector<char>> storage(kPorts, std::vector<char>(64));
    std::vector<void*> buffers;
    for (int i = 0; i < kPorts; ++i) {
        frames.push_back("PORT " + std::to_string(i) + "\r\n");
    }
    for (int i = 0; i < kPorts; ++i) {
        frame_pointers.push_back(frames[i].data());
        lengths.push_back(static_cast<int32_t>(frames[i].size()));
        buffers.push_back(storage[i].data());
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const int32_t status =
        ZelvoExchangeAll(ports.data(), frame_pointers.data(), lengths.data(), buffers.data(),
                         capacities.data(), results.data(), kPorts);
    ::setrlimit(RLIMIT_NOFILE, &before);
    EXPECT_EQ(status, 0);
    for (int i = 0; i < kPorts; ++i) {
        EXPECT_EQ(std::string(storage[i].data(), results[i] > 0 ? results[i] : 0), frames[i])
            << "port " << i << ": " << results[i] << " " << ZelvoErrorText(ports[i]);
    }
    for (ZelvoPort* p : ports) {
        EXPECT_TRUE(ZelvoClose(p));
    }
}

}  // namespace
}  // namespace zelvo::tests
