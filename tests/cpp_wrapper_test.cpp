// zelvo::Port, the C++ wrapper over the handle API: ownership, replies and the three failures.
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "device_model.h"
#include "support/device_test.h"
#include "zelvo/port.hpp"

namespace zelvo::tests {
namespace {

// These tests drive zelvo::Port against a pseudo device: the port opens the line's slave path, and
// the line's responder passes each received frame to a DeviceModel and sends back its answer
// without delay. The responder holds its own shared_ptr, so the model lives as long as the line
// needs it. The line itself must outlive the exchanges, which is why each test declares it before
// the port. Replies come back as byte vectors, and failures as exceptions that carry a code or a
// message.
std::unique_ptr<sim::DeviceLine> simulated_device(std::shared_ptr<sim::DeviceModel> model) {
    return std::make_unique<sim::DeviceLine>([model](const Bytes& frame) {
        return sim::Reply{{{sim::Micros{0}, model->answer(frame), {}}}, false};
    });
}

std::string text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(CppWrapper, CommandsAndFramesThroughAMovedPort) {
    auto device = simulated_device(std::make_shared<sim::DeviceModel>());
    zelvo::Port first(device->slave_path());
    zelvo::Port port(std::move(first));
    EXPECT_FALSE(first.is_open());
    EXPECT_EQ(text(port.version()), "ZELVO-SIM 1.0.0\r\n");
    EXPECT_EQ(text(port.write_settings("1234567", 5, "890")), "OK\r\n");
    EXPECT_EQ(text(port.settings()), "SET F=1234567 V=05 D=890\r\n");
    // Only the bytes up to and including the first CR LF are sent: three command bytes plus two
    // make 5, and "ignored" stays behind.
    EXPECT_EQ(port.write(std::string_view("\xAA\xFA\x02\r\nignored")), 5u);
    // A read that stops at its limit leaves the rest of "OK\r\n" for the next read.
    EXPECT_EQ(text(port.read(2)), "OK");
    EXPECT_EQ(text(port.read()), "\r\n");
    // The temporary line is destroyed at the end of this statement, so is_open() reports that the
    // port holds a handle, not that a device still answers.
    port = zelvo::Port(simulated_device(std::make_shared<sim::DeviceModel>())->slave_path());
    EXPECT_TRUE(port.is_open());
}

// cancel() from another thread: a silent device's window returns what it has, the port goes on.
TEST(CppWrapper, CancelFromAnotherThreadEndsTheCallAndKeepsThePort) {
    sim::DeviceLine silent([](const Bytes&) { return sim::Reply{}; });
    zelvo::Port port(silent.slave_path());
    std::thread canceller([&port] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        port.cancel();
    });
    const Millis took = timed([&] { EXPECT_TRUE(port.version().empty()); });
    canceller.join();
    EXPECT_EQ(port.last_read_end(), zelvo::ReadEnd::cancelled);
    EXPECT_GE(took.count(), 150.0);
    EXPECT_LT(took.count(), 150.0 + late_tolerance_ms(30.0));
    port.cancel();  // nothing in progress: not remembered
    EXPECT_EQ(port.write(std::string_view("AT\r\n")), 4u);
}

TEST(CppWrapper, FailuresAreTypedExceptions) {
    try {
        zelvo::Port missing("/dev/zelvo-no-such-device");
        // FAIL() records the failure and returns from the test, so the catch below cannot take it
        // for the expected error.
        FAIL() << "opened";
    } catch (const zelvo::PortError& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
        EXPECT_NE(std::string(error.what()).find("/dev/zelvo-no-such-device"), std::string::npos);
    }
    auto device = simulated_device(std::make_shared<sim::DeviceModel>());
    zelvo::Port port(device->slave_path());
    // One character short of seven and one too many.
    for (const char* fixed : {"123456", "12345678"}) {
        SCOPED_TRACE(fixed);
        try {
            port.write_settings(fixed, 5);
            FAIL() << "accepted";
        } catch (const zelvo::Refused& refused) {
            EXPECT_EQ(std::string(refused.what()), "fixed digits hold " +
                                                       std::to_string(std::strlen(fixed)) +
                                                       " characters; 7 are needed");
        }
    }
    // Checked before hang_up(), while the line could still have received a frame.
    EXPECT_EQ(device->frames().size(), 0u) << "a refused call sends nothing";
    EXPECT_THROW(port.write("no terminator"), zelvo::Refused);
    device->hang_up();
    try {
        port.version();
        FAIL() << "no exception for a device that went away";
    } catch (const zelvo::DeviceGone& gone) {
        EXPECT_EQ(gone.code().value(), EIO);
    }
    port.close();
    // The state of the port decides here: the device is gone too, yet a closed port gives Refused
    // and not DeviceGone.
    EXPECT_THROW(port.read(), zelvo::Refused) << "a closed port is refused, not crashed";
}

}  // namespace
}  // namespace zelvo::tests
