// Opening and closing the port: results, states, line settings and exclusivity.
#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/device_test.h"
#include "support/second_host.h"

namespace zelvo::tests {
namespace {

class PortLifecycle : public ::testing::Test {
  protected:
    void SetUp() override { CloseCommPort(); }
    void TearDown() override { CloseCommPort(); }
    sim::DeviceLine device_;
};

TEST_F(PortLifecycle, ResultsFollowTheState) {
    EXPECT_EQ(test(), 3);
    EXPECT_FALSE(CloseCommPort()) << "nothing is open after load";
    ASSERT_TRUE(OpenCommPort(device_.slave_path().c_str()));
    EXPECT_EQ(test(), 3);
    EXPECT_TRUE(CloseCommPort());
    EXPECT_FALSE(CloseCommPort());
    EXPECT_EQ(test(), 3);
}

TEST_F(PortLifecycle, MissingDeviceLeavesTheLibraryClosed) {
    errno = 0;
    EXPECT_FALSE(OpenCommPort("/dev/zelvo-no-such-device"));
    EXPECT_EQ(errno, ENOENT) << "the failing call's reason is kept";
    EXPECT_FALSE(CloseCommPort());
    EXPECT_FALSE(OpenCommPort(""));
    EXPECT_FALSE(CloseCommPort());
    EXPECT_FALSE(OpenCommPort(nullptr));
    EXPECT_STREQ(GetErrorText(), "port name is null");
    EXPECT_FALSE(CloseCommPort());
}

// A name that is no serial device is refused before anything is written to it, by both APIs:
// nothing is held, errno is ENOTTY and the text says so. (A serial device that opens but refuses
// the settings stays open: the fake backend's tests show that.)
TEST_F(PortLifecycle, NamesThatAreNoSerialDeviceAreRefusedUntouched) {
    char folder_template[] = "/tmp/zelvo-not-serial.XXXXXX";
    const std::string folder = ::mkdtemp(folder_template);
    const std::string file = folder + "/notes.txt";
    const std::string fifo = folder + "/fifo";
    const std::string socket_path = folder + "/socket";
    const std::string contents = "the host's own notes\n";
    {
        std::FILE* f = std::fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(contents.c_str(), f);
        std::fclose(f);
    }
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    for (const std::string& name :
         {file, folder, fifo, socket_path, std::string("/dev/null"), std::string("/dev/zero")}) {
        SCOPED_TRACE(name);
        const std::string expected = "cannot open " + name + ": not a serial device";
        errno = 0;
        EXPECT_FALSE(OpenCommPort(name.c_str()));
        EXPECT_EQ(errno, ENOTTY);
        EXPECT_EQ(GetErrorText(), expected);
        EXPECT_EQ(PortWrite("\xAA\xFA\xAA\r\n"), 0) << "nothing is held to write to";
        EXPECT_FALSE(CloseCommPort());
        errno = 0;
        EXPECT_EQ(ZelvoOpen(name.c_str()), nullptr);
        EXPECT_EQ(errno, ENOTTY);
        EXPECT_EQ(ZelvoErrorText(nullptr), expected);
    }
    std::FILE* f = std::fopen(file.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char read_back[64] = "";
    EXPECT_EQ(std::fread(read_back, 1, sizeof read_back - 1, f), contents.size());
    std::fclose(f);
    EXPECT_EQ(read_back, contents) << "the file given as the port is as it was";
    ::close(listener);
    for (const std::string& path : {file, fifo, socket_path, folder}) {
        ::remove(path.c_str());
    }
}

TEST_F(PortLifecycle, OpenSetsRawNineSixHundredEightNOne) {
    // Start from a cooked line with everything the library must turn off.
    const int fd = ::open(device_.slave_path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(fd, &before), 0);
    before.c_iflag |= IXON | IXOFF | ICRNL | INLCR | IGNCR;
    before.c_oflag |= OPOST | ONLCR;
    before.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    // Hardware flow control left on by an earlier program would hold writes to a 3-wire device.
    before.c_cflag =
        ((before.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | HUPCL | CRTSCTS) & ~CLOCAL;
    cfsetspeed(&before, B115200);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &before), 0);

    ASSERT_TRUE(OpenCommPort(device_.slave_path().c_str()));
    termios after{};
    ASSERT_EQ(tcgetattr(fd, &after), 0);
    ::close(fd);
    EXPECT_EQ(cfgetispeed(&after), B9600);
    EXPECT_EQ(cfgetospeed(&after), B9600);
    EXPECT_EQ(after.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(after.c_cflag & (PARENB | CSTOPB | HUPCL | CRTSCTS), 0u);
    EXPECT_EQ(after.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(after.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | INPCK), 0u);
    EXPECT_EQ(after.c_oflag & OPOST, 0u);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
}

TEST_F(PortLifecycle, XonXoffBytesPassThroughBothWays) {
    ASSERT_TRUE(OpenCommPort(device_.slave_path().c_str()));
    const Bytes flow_bytes = frame_of({0x13, 0x11, 0x13, 0x0D, 0x0A});
    device_.set_responder([&](const Bytes&) {
        return sim::Reply{{{sim::Micros{0}, flow_bytes, {}}}, false};
    });
    ASSERT_EQ(PortWrite(reinterpret_cast<const char*>(flow_bytes.data())), 5);
    OwnedReply reply(PortRead());
    EXPECT_EQ(reply.bytes(), flow_bytes) << "XOFF from the device must not stop our output";
    EXPECT_EQ(device_.frames().at(0), flow_bytes);
}

TEST_F(PortLifecycle, ReopenReleasesTheEarlierPort) {
    sim::DeviceLine other;
    ASSERT_TRUE(OpenCommPort(device_.slave_path().c_str()));
    // The same device again: only works if the earlier handle (and its lock) was released.
    ASSERT_TRUE(OpenCommPort(device_.slave_path().c_str()));
    ASSERT_TRUE(OpenCommPort(other.slave_path().c_str()));
    EXPECT_EQ(PortWrite("B\r\n"), 3);
    ASSERT_TRUE(other.wait_for_received(3, std::chrono::milliseconds(1000)));
    EXPECT_TRUE(device_.received().empty());
    EXPECT_TRUE(CloseCommPort());
    EXPECT_FALSE(CloseCommPort()) << "only one port is ever held";
}

TEST_F(PortLifecycle, PortHeldByAnotherProcessIsRefused) {
    {
        SecondHost holder("hold", device_.slave_path());
        ASSERT_EQ(holder.opened(), 1);
        EXPECT_FALSE(OpenCommPort(device_.slave_path().c_str()));
        EXPECT_FALSE(CloseCommPort()) << "a refused open leaves the library closed";
    }
    ASSERT_TRUE(OpenCommPort(device_.slave_path().c_str())) << "free again once released";
    SecondHost intruder("open", device_.slave_path());
    EXPECT_EQ(intruder.opened(), 0);
    EXPECT_TRUE(CloseCommPort());
}

// The kernel raises DTR and RTS on every open of a real port, and root passes TIOCEXCL: a
// refused opener must find out that the port is held before it opens the device at all. The
// recorder logs every terminal a process opens.
TEST_F(PortLifecycle, RefusedOpenerNeverOpensTheDevice) {
    char log_path[] = "/tmp/zelvo-open-log-XXXXXX";
    const int log_fd = mkstemp(log_path);
    ASSERT_GE(log_fd, 0);
    ::close(log_fd);
    ASSERT_TRUE(OpenCommPort(device_.slave_path().c_str()));
    {
        errno = 0;
        SecondHost intruder("open", device_.slave_path(), ZELVO_MODEM_RECORDER, log_path);
        EXPECT_EQ(intruder.opened(), 0);
    }
    std::FILE* log = std::fopen(log_path, "r");
    ASSERT_NE(log, nullptr);
    char line[64] = "";
    const bool opened_something = std::fgets(line, sizeof line, log) != nullptr;
    std::fclose(log);
    std::remove(log_path);
    EXPECT_FALSE(opened_something) << "the refused process opened a terminal: " << line;
    EXPECT_TRUE(CloseCommPort());
}

TEST_F(PortLifecycle, DtrAndRtsAreDroppedAtOpenAndCloseAndNeverRaised) {
    // A pseudo-terminal has no modem lines; the recorder stands in for a port that has them.
    char log_path[] = "/tmp/zelvo-modem-log-XXXXXX";
    const int log_fd = mkstemp(log_path);
    ASSERT_GE(log_fd, 0);
    ::close(log_fd);
    {
        SecondHost host("open", device_.slave_path(), ZELVO_MODEM_RECORDER, log_path);
        ASSERT_EQ(host.opened(), 1);
    }
    std::FILE* log = std::fopen(log_path, "r");
    ASSERT_NE(log, nullptr);
    std::vector<std::string> changes;
    char what[8];
    int lines = 0;
    while (std::fscanf(log, "%7s %d", what, &lines) == 2) {
        if (std::string(what) != "OPEN") {
            changes.push_back(std::string(what) + " " + std::to_string(lines));
        }
    }
    std::fclose(log);
    std::remove(log_path);
    // Dropped at open, and again at close so that the line is left off whatever else happened.
    const std::string drop = "BIC " + std::to_string(TIOCM_DTR | TIOCM_RTS);
    EXPECT_EQ(changes, (std::vector<std::string>{drop, drop}));
}

TEST_F(PortLifecycle, FailedOpensLeakNoDescriptors) {
    SecondHost holder("hold", device_.slave_path());
    ASSERT_EQ(holder.opened(), 1);
    const int before = open_descriptor_count();
    for (int i = 0; i < 50; ++i) {
        EXPECT_FALSE(OpenCommPort(device_.slave_path().c_str()));
        EXPECT_FALSE(OpenCommPort("/dev/zelvo-no-such-device"));
    }
    EXPECT_EQ(open_descriptor_count(), before);
}

}  // namespace
}  // namespace zelvo::tests
