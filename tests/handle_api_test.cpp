// The port-handle API: several devices in one process from their own threads, frames given by
// length, reads into caller buffers of any capacity, refusals, exclusivity and devices going away.
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/device_test.h"
#include "support/second_host.h"

namespace zelvo::tests {
namespace {

using sim::Chunk;
using sim::Micros;
using std::chrono::milliseconds;

// A device that answers every frame with its own name and the frame's length, so that a reply
// that went to the wrong port or the wrong exchange shows.
std::unique_ptr<sim::DeviceLine> named_device(const std::string& name) {
    return std::make_unique<sim::DeviceLine>([name](const Bytes& frame) {
        const std::string text = name + " got " + std::to_string(frame.size()) + "\r\n";
        return sim::Reply{{{Micros{0}, sim::to_bytes(text), {}}}, false};
    });
}

// Owns a handle and closes it.
struct HandleCloser {
    void operator()(ZelvoPort* port) const { ZelvoClose(port); }
};
using Handle = std::unique_ptr<ZelvoPort, HandleCloser>;

Handle open_handle(const std::string& path) {
    return Handle(ZelvoOpen(path.c_str()));
}

std::string read_text(ZelvoPort* port, int32_t capacity = 1024) {
    std::vector<char> buffer(static_cast<std::size_t>(capacity));
    const int32_t n = ZelvoRead(port, buffer.data(), capacity);
    return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

TEST(HandleApi, DevicesInTheirOwnThreadsRunAtTheSameTime) {
    constexpr int kRounds = 5;
    for (const int devices : {1, 2, 8}) {
        SCOPED_TRACE(std::to_string(devices) + " devices");
        std::vector<std::unique_ptr<sim::DeviceLine>> line;
        std::vector<Handle> ports;
        for (int i = 0; i < devices; ++i) {
            line.push_back(named_device("DEV" + std::to_string(i)));
            ports.push_back(open_handle(line.back()->slave_path()));
            ASSERT_NE(ports.back(), nullptr) << ZelvoErrorText(nullptr);
        }
        std::vector<std::vector<std::string>> replies(static_cast<std::size_t>(devices));
        const Millis took = timed([&] {
            std::vector<std::thread> threads;
            for (int i = 0; i < devices; ++i) {
                threads.emplace_back([&, i] {
                    std::array<char, 64> buffer{};
                    for (int round = 0; round < kRounds; ++round) {
                        const int32_t n = ZelvoGetVer(ports[i].get(), buffer.data(), 64);
                        replies[i].emplace_back(buffer.data(), n > 0 ? n : 0);
                    }
                });
            }
            for (auto& thread : threads) {
                thread.join();
            }
        });
        for (int i = 0; i < devices; ++i) {
            for (const std::string& reply : replies[i]) {
                EXPECT_EQ(reply, "DEV" + std::to_string(i) + " got 5\r\n");
            }
        }
        // Each round is one window (100 ms after the reply) on every device at once: well under
        // the devices * 100 ms that one device after another would take.
        const double per_round = took.count() / kRounds;
        std::printf("%d device(s), one thread each: %.1f ms per round\n", devices, per_round);
        EXPECT_GE(per_round, 100.0 - 1);
        EXPECT_LT(per_round, late_tolerance_ms(100.0 + 150.0)) << "rounds ran one device at a time";
    }
}

TEST(HandleApi, WriteSendsTheFrameWithinTheGivenLength) {
    auto device = named_device("D");
    Handle port = open_handle(device->slave_path());
    ASSERT_NE(port, nullptr);
    struct Case {
        const char* name;
        std::string data;
        int32_t length;
        int32_t result;
        std::string on_line;
    };
    const Case cases[] = {
        {"whole frame", "AT\r\n", 4, 4, "AT\r\n"},
        {"bytes after the terminator stay", "AT\r\nmore\r\n", 10, 4, "AT\r\n"},
        {"zero bytes are sent", std::string("\0A\0\r\n", 5), 5, 5, std::string("\0A\0\r\n", 5)},
        {"length cuts the LF off", "AT\r\n", 3, ZELVO_REFUSED, ""},
        {"length cuts the frame", "AT\r\n", 2, ZELVO_REFUSED, ""},
        {"length 0", "AT\r\n", 0, ZELVO_REFUSED, ""},
        {"negative length", "AT\r\n", -1, ZELVO_REFUSED, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device->clear_received();
        EXPECT_EQ(ZelvoWrite(port.get(), c.data.data(), c.length), c.result);
        if (c.result == ZELVO_REFUSED) {
            EXPECT_STRNE(ZelvoErrorText(port.get()), "");
        }
        // A marker proves the line has been read up to here.
        ASSERT_EQ(ZelvoWrite(port.get(), "#\r\n", 3), 3);
        ASSERT_TRUE(device->wait_for_received(c.on_line.size() + 3, milliseconds(1000)));
        const Bytes got = device->received();
        EXPECT_EQ(std::string(got.begin(), got.end()), c.on_line + "#\r\n");
        read_text(port.get());  // the replies
    }
    EXPECT_EQ(ZelvoWrite(port.get(), nullptr, 4), ZELVO_REFUSED);
    EXPECT_EQ(ZelvoWrite(nullptr, "AT\r\n", 4), ZELVO_REFUSED);
}

TEST(HandleApi, ReadsFillTheCapacityAndKeepTheRest) {
    Bytes reply(1500);
    for (std::size_t i = 0; i < reply.size(); ++i) {
        reply[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    }
    sim::DeviceLine device([&](const Bytes&) {
        return sim::Reply{{{Micros{0}, reply, {}}}, false};
    });
    Handle port = open_handle(device.slave_path());
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(ZelvoWrite(port.get(), "Q\r\n", 3), 3);
    ASSERT_TRUE(device.wait_for_received(3, milliseconds(1000)));
    std::this_thread::sleep_for(milliseconds(50));  // the whole reply in the queue
    Bytes joined;
    for (const int32_t capacity : {1, 5, 1024, 4096}) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(capacity) + 1, 0xEE);
        const int32_t expected =
            std::min<int32_t>({capacity, 1024, static_cast<int32_t>(1500 - joined.size())});
        const Millis took =
            timed([&] { EXPECT_EQ(ZelvoRead(port.get(), buffer.data(), capacity), expected); });
        if (expected == capacity) {
            EXPECT_LT(took.count(), late_tolerance_ms(80.0))
                << "a full window ends at its capacity";
        }
        EXPECT_EQ(buffer[static_cast<std::size_t>(capacity)], 0xEE) << "nothing past capacity";
        joined.insert(joined.end(), buffer.begin(), buffer.begin() + expected);
    }
    EXPECT_EQ(joined, reply);
    std::array<char, 8> empty{};
    EXPECT_EQ(ZelvoRead(port.get(), empty.data(), 0), 0);
}

TEST(HandleApi, RefusalsSendAndReadNothing) {
    auto device = named_device("D");
    Handle port = open_handle(device->slave_path());
    ASSERT_NE(port, nullptr);
    std::array<char, 64> buffer{};
    struct Case {
        const char* name;
        int32_t (*call)(ZelvoPort*, char*);
        const char* message;
    };
    const Case cases[] = {
        {"not a digit",
         [](ZelvoPort* p, char* b) { return ZelvoWriteSet(p, "12a4567", 0, 0, nullptr, b, 64); },
         "'a' is not a valid integer value"},
        {"short digits",
         [](ZelvoPort* p, char* b) { return ZelvoWriteSet(p, "1234567", 0, 5, "12", b, 64); },
         "digits hold 2 characters; count is 5"},
        {"negative capacity", [](ZelvoPort* p, char* b) { return ZelvoGetVer(p, b, -1); },
         "capacity -1 is below 0"},
        {"null buffer", [](ZelvoPort* p, char*) { return ZelvoReadSet(p, nullptr, 5); },
         "buffer is null but capacity is 5"},
        {"null buffer on read", [](ZelvoPort* p, char*) { return ZelvoRead(p, nullptr, 5); },
         "buffer is null but capacity is 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Millis took = timed([&] { EXPECT_EQ(c.call(port.get(), buffer.data()), -2); });
        EXPECT_STREQ(ZelvoErrorText(port.get()), c.message);
        EXPECT_LT(took.count(), late_tolerance_ms(50.0)) << "a refusal reads no window";
    }
    EXPECT_TRUE(device->received().empty());
    EXPECT_EQ(ZelvoGetVer(nullptr, buffer.data(), 64), -2);
    EXPECT_EQ(ZelvoWriteSet(port.get(), "1234567", 5, 3, "890", buffer.data(), 64), 10);
    EXPECT_EQ(std::string(buffer.data(), 10), "D got 17\r\n");
}

TEST(HandleApi, APortIsHeldExclusivelyAcrossBothApisAndProcesses) {
    auto device = named_device("D");
    Handle port = open_handle(device->slave_path());
    ASSERT_NE(port, nullptr);
    errno = 0;
    EXPECT_EQ(ZelvoOpen(device->slave_path().c_str()), nullptr);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_NE(std::string(ZelvoErrorText(nullptr)).find("cannot open " + device->slave_path()),
              std::string::npos)
        << ZelvoErrorText(nullptr);
    errno = 0;
    EXPECT_FALSE(OpenCommPort(device->slave_path().c_str()));
    EXPECT_EQ(errno, EBUSY);
    EXPECT_FALSE(CloseCommPort()) << "the classic API holds nothing";
    {
        SecondHost other_process("open", device->slave_path());
        EXPECT_EQ(other_process.opened(), 0);
    }

    port.reset();
    ASSERT_TRUE(OpenCommPort(device->slave_path().c_str()));
    errno = 0;
    EXPECT_EQ(ZelvoOpen(device->slave_path().c_str()), nullptr);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_TRUE(CloseCommPort());
    port = open_handle(device->slave_path());
    EXPECT_NE(port, nullptr) << "free again once closed";
}

TEST(HandleApi, OpenFailuresSayWhy) {
    errno = 0;
    EXPECT_EQ(ZelvoOpen("/dev/zelvo-no-such-device"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    // The system's word, then the ports there are (which depend on the machine).
    const std::string missing = ZelvoErrorText(nullptr);
    EXPECT_EQ(missing.rfind("cannot open /dev/zelvo-no-such-device: No such file or directory; "
                            "this machine",
                            0),
              0u)
        << missing;
    EXPECT_EQ(ZelvoOpen(nullptr), nullptr);
    EXPECT_STREQ(ZelvoErrorText(nullptr), "port name is null");
    EXPECT_FALSE(ZelvoClose(nullptr));
    // A long name is shortened, at a character boundary, so that the reason stays whole.
    for (const std::size_t length : {241u, 266u, 341u, 366u, 400u}) {
        std::string name = "/dev/";
        while (name.size() < length) {
            name += "\xC3\xA9";  // é: two bytes
        }
        SCOPED_TRACE(name.size());
        errno = 0;
        EXPECT_EQ(ZelvoOpen(name.c_str()), nullptr);
        const std::string text = ZelvoErrorText(nullptr);
        EXPECT_LT(text.size(), 384u);
        const std::string start = "cannot open /dev/";
        ASSERT_EQ(text.rfind(start, 0), 0u) << text;
        const bool whole_name = text.rfind("cannot open " + name + ": ", 0) == 0;
        const std::string reason = std::string(whole_name ? ": " : "...: ") + std::strerror(errno);
        const std::size_t at = text.find(reason);
        ASSERT_NE(at, std::string::npos) << "the reason is whole: " << text;
        const std::string after = text.substr(at + reason.size());
        EXPECT_TRUE(after.empty() || after.rfind("; this machine", 0) == 0) << text;
        const std::string kept = text.substr(start.size(), at - start.size());
        EXPECT_EQ(kept.size() % 2, 0u) << "cut inside a character: " << text;
        for (std::size_t i = 0; i + 1 < kept.size(); i += 2) {
            EXPECT_EQ(kept.substr(i, 2), "\xC3\xA9") << "at " << i;
        }
    }
}

TEST(HandleApi, DeviceGoneIsMinusOneAtOnceUntilClosed) {
    auto device = named_device("D");
    auto other = named_device("E");
    Handle port = open_handle(device->slave_path());
    Handle bystander = open_handle(other->slave_path());
    ASSERT_NE(port, nullptr);
    ASSERT_NE(bystander, nullptr);
    std::array<char, 64> buffer{};
    ASSERT_GT(ZelvoGetVer(port.get(), buffer.data(), 64), 0);
    device->hang_up();
    EXPECT_EQ(ZelvoGetVer(port.get(), buffer.data(), 64), -1);
    EXPECT_NE(std::string(ZelvoErrorText(port.get())).find("the device went away"),
              std::string::npos)
        << ZelvoErrorText(port.get());
    const Millis took = timed([&] {
        EXPECT_EQ(ZelvoRead(port.get(), buffer.data(), 64), -1);
        EXPECT_EQ(ZelvoWrite(port.get(), "AT\r\n", 4), -1);
    });
    EXPECT_LT(took.count(), late_tolerance_ms(20.0)) << "a gone port answers at once";
    EXPECT_EQ(ZelvoGetVer(bystander.get(), buffer.data(), 64), 9) << "other ports carry on";
    EXPECT_TRUE(ZelvoClose(port.release()));
}

}  // namespace
}  // namespace zelvo::tests
