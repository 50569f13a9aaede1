// What hosts do that they should not, or cannot help doing: calls on handles that are closed or
// were never opened, closes from another thread while a call is inside the port (finalizers in
// C#, VB and Python do both), and writes that a device never takes.
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/device_test.h"
#include "support/emulator.h"
#include "support/in_child.h"
#include "support/second_host.h"
#include "support/uucp_locks.h"

namespace zelvo::tests {
namespace {

using std::chrono::milliseconds;

// A pseudo-terminal whose other side nobody reads: once the kernel's buffer is full, every write
// to it waits for ever, as to a device that stopped taking bytes.
class StalledLine {
  public:
    StalledLine() {
        char name[128] = "";
        EXPECT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        path_ = name;
        ::close(slave_);  // the library opens its own
    }
    ~StalledLine() { ::close(master_); }
    StalledLine(const StalledLine&) = delete;
    StalledLine& operator=(const StalledLine&) = delete;
    const std::string& path() const { return path_; }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

// A frame as long as PortWrite takes, so that a few fill the line's buffers.
std::string long_frame() {
    return std::string(ZELVO_FRAME_MAX_LENGTH - 2, 'A') + "\r\n";
}

TEST(PortMisuse, HandlesThatNameNoOpenPortAreRefused) {
    sim::DeviceLine device([](const Bytes&) {
        return sim::Reply{{{sim::Micros{0}, sim::to_bytes("V\r\n"), {}}}, false};
    });
    ZelvoPort* closed = ZelvoOpen(device.slave_path().c_str());
    ASSERT_NE(closed, nullptr);
    ASSERT_TRUE(ZelvoClose(closed));
    // The next open may get the same memory; its handle must still differ, and the closed one
    // must not reach it.
    ZelvoPort* reopened = ZelvoOpen(device.slave_path().c_str());
    ASSERT_NE(reopened, nullptr);
    EXPECT_NE(reopened, closed);
    int on_the_stack = 0;
    ZelvoPort* never_opened[] = {closed, reinterpret_cast<ZelvoPort*>(&on_the_stack),
                                 reinterpret_cast<ZelvoPort*>(std::uintptr_t{0x1234}),
                                 reinterpret_cast<ZelvoPort*>(~std::uintptr_t{0})};
    for (ZelvoPort* handle : never_opened) {
        SCOPED_TRACE(reinterpret_cast<std::uintptr_t>(handle));
        char buffer[16];
        EXPECT_FALSE(ZelvoClose(handle));
        EXPECT_EQ(ZelvoWrite(handle, "\xAA\xFA\xAA\r\n", 5), ZELVO_REFUSED);
        EXPECT_EQ(ZelvoRead(handle, buffer, sizeof buffer), ZELVO_REFUSED);
        EXPECT_EQ(ZelvoGetVer(handle, buffer, sizeof buffer), ZELVO_REFUSED);
        EXPECT_EQ(ZelvoReadSet(handle, buffer, sizeof buffer), ZELVO_REFUSED);
        EXPECT_EQ(ZelvoSetDefault(handle, buffer, sizeof buffer), ZELVO_REFUSED);
        EXPECT_EQ(ZelvoWriteSet(handle, "1234567", 5, 0, "", buffer, sizeof buffer), ZELVO_REFUSED);
        EXPECT_STREQ(ZelvoErrorText(handle), "not an open port");
    }
    EXPECT_EQ(on_the_stack, 0) << "a host's memory given as a handle is never written";
    // None of that touched the port that is open.
    char reply[64];
    EXPECT_GT(ZelvoGetVer(reopened, reply, sizeof reply), 0);
    EXPECT_EQ(device.frames().size(), 1u) << "only the open port's own frame reached the line";
    EXPECT_TRUE(ZelvoClose(reopened));
    EXPECT_FALSE(ZelvoClose(reopened));
}

// A close from another thread ends the call in progress: a write the device never takes, or a
// read window on a silent device. The call fails with the reason, and the close returns within
// 100 ms.
TEST(PortMisuse, CloseFromAnotherThreadEndsTheCallInProgress) {
    struct Case {
        const char* name;
        bool stalled_write;  // else: a read window on a silent device
    };
    for (const Case c : {Case{"a write the device never takes", true},
                         Case{"a read window on a silent device", false}}) {
        SCOPED_TRACE(c.name);
        StalledLine stalled;
        sim::DeviceLine silent;
        silent.set_responder([](const Bytes&) { return sim::Reply{}; });
        const std::string path = c.stalled_write ? stalled.path() : silent.slave_path();
        ZelvoPort* port = ZelvoOpen(path.c_str());
        ASSERT_NE(port, nullptr) << ZelvoErrorText(nullptr);
        std::atomic<int32_t> result{1};
        std::atomic<int> error{0};
        std::string text;
        std::thread caller([&] {
            const std::string frame = long_frame();
            char buffer[64];
            int32_t n = 0;
            // Writes fill the kernel's buffers, then one waits; silent windows follow each other.
            do {
                n = c.stalled_write
                        ? ZelvoWrite(port, frame.data(), static_cast<int32_t>(frame.size()))
                        : ZelvoRead(port, buffer, sizeof buffer);
            } while (c.stalled_write ? n > 0 : n >= 0);
            error = errno;
            text = ZelvoErrorText(port);
            result = n;
        });
        std::this_thread::sleep_for(milliseconds(400));
        EXPECT_EQ(result.load(), 1) << "the call is still waiting";
        const Millis closing = timed([&] { EXPECT_TRUE(ZelvoClose(port)); });
        caller.join();
        EXPECT_LT(closing.count(), late_tolerance_ms(100.0));
        EXPECT_EQ(result.load(), ZELVO_DEVICE_GONE);
        EXPECT_EQ(error.load(), ECANCELED);
        EXPECT_EQ(text, c.stalled_write ? "the port was closed during a write"
                                        : "the port was closed during a read");
        EXPECT_FALSE(ZelvoClose(port));
    }
}

TEST(PortMisuse, CloseCommPortFromAnotherThreadEndsAStalledWrite) {
    StalledLine stalled;
    ASSERT_TRUE(OpenCommPort(stalled.path().c_str()));
    std::atomic<int32_t> result{1};
    std::thread caller([&] {
        const std::string frame = long_frame();
        int32_t n = 0;
        do {
            n = PortWrite(frame.c_str());
        } while (n > 0);
        result = n;
    });
    std::this_thread::sleep_for(milliseconds(400));
    EXPECT_EQ(result.load(), 1) << "the write is still waiting";
    const Millis closing = timed([&] { EXPECT_TRUE(CloseCommPort()); });
    caller.join();
    EXPECT_LT(closing.count(), late_tolerance_ms(100.0));
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(CloseCommPort());
}

// Closes racing calls on the same handle from several threads: every call either completes or
// is refused, and nothing is used after it was freed (the sanitizer build checks that).
TEST(PortMisuse, ClosesRacingCallsNeverUseAFreedPort) {
    sim::DeviceLine device([](const Bytes&) {
        return sim::Reply{{{sim::Micros{0}, sim::to_bytes("V\r\n"), {}}}, false};
    });
    for (int round = 0; round < 20; ++round) {
        ZelvoPort* port = ZelvoOpen(device.slave_path().c_str());
        ASSERT_NE(port, nullptr);
        std::vector<std::thread> callers;
        std::atomic<bool> stop{false};
        for (int t = 0; t < 4; ++t) {
            callers.emplace_back([&] {
                char buffer[64];
                while (!stop) {
                    const int32_t n = ZelvoGetVer(port, buffer, sizeof buffer);
                    if (n == ZELVO_REFUSED) {
                        break;
                    }
                }
            });
        }
        std::this_thread::sleep_for(milliseconds(round % 5));
        EXPECT_TRUE(ZelvoClose(port));
        stop = true;
        for (std::thread& caller : callers) {
            caller.join();
        }
        EXPECT_FALSE(ZelvoClose(port));
    }
}

// The child of a fork() closes the port it inherited as the parent's port must be left: the
// parent's queued reply is still there, and the line still refuses other openers.
TEST(PortMisuse, ChildOfForkClosesWithoutTouchingTheParentsPort) {
    sim::DeviceLine device([](const Bytes&) {
        return sim::Reply{{{sim::Micros{0}, sim::to_bytes("QUEUED\r\n"), {}}}, false};
    });
    for (const bool classic : {false, true}) {
        SCOPED_TRACE(classic ? "CloseCommPort" : "ZelvoClose");
        ZelvoPort* port = nullptr;
        if (classic) {
            ASSERT_TRUE(OpenCommPort(device.slave_path().c_str()));
            ASSERT_EQ(PortWrite("Q\r\n"), 3);
        } else {
            port = ZelvoOpen(device.slave_path().c_str());
            ASSERT_NE(port, nullptr);
            ASSERT_EQ(ZelvoWrite(port, "Q\r\n", 3), 3);
        }
        std::this_thread::sleep_for(milliseconds(100));  // the reply waits in the input queue
        ASSERT_TRUE(in_child([&] { return classic ? CloseCommPort() : ZelvoClose(port); }));

        // The parent's fences stand: its flock refuses another opener, and its UUCP lock still
        // names it (a pseudo-terminal is fenced by these, not by TIOCEXCL).
        EXPECT_EQ(SecondHost("open", device.slave_path()).opened(), 0) << "the line stays held";
        EXPECT_EQ(uucp_lock_pid(device.slave_path()), static_cast<long>(::getpid()))
            << "the child removed the parent's lock";
        if (classic) {
            OwnedReply reply(PortRead());
            EXPECT_EQ(reply.text(), "QUEUED\r\n") << "the parent's reply was not purged";
            EXPECT_TRUE(CloseCommPort());
        } else {
            char buffer[32];
            const int32_t n = ZelvoRead(port, buffer, sizeof buffer);
            EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "QUEUED\r\n");
            EXPECT_TRUE(ZelvoClose(port));
        }
    }
}

// A fork made while another thread is inside a call: the child finds every lock free and its
// calls return, and the parent's call goes on undisturbed.
TEST(PortMisuse, ForkDuringACallLeavesTheChildNoLockToWaitOn) {
    sim::DeviceLine silent;
    sim::DeviceLine other_silent;
    silent.set_responder([](const Bytes&) { return sim::Reply{}; });
    other_silent.set_responder([](const Bytes&) { return sim::Reply{}; });
    ASSERT_TRUE(OpenCommPort(silent.slave_path().c_str()));
    ZelvoPort* port = ZelvoOpen(other_silent.slave_path().c_str());
    ASSERT_NE(port, nullptr);
    std::atomic<bool> classic_done{false};
    std::atomic<int32_t> handle_result{1};
    std::thread classic_call([&] {
        OwnedReply reply(PortRead());  // a silent window: holds the classic lock for 1324 ms
        classic_done = true;
    });
    std::thread handle_call([&] {
        char buffer[16];
        handle_result = ZelvoRead(port, buffer, sizeof buffer);
    });
    std::this_thread::sleep_for(milliseconds(300));
    const bool child_ok = in_child([&] {
        OwnedReply reply(GetVer());
        char buffer[16];
        return test() == 3 && reply.length() == 0 && CloseCommPort() &&
               ZelvoRead(port, buffer, sizeof buffer) >= 0 && ZelvoClose(port);
    });
    EXPECT_TRUE(child_ok) << "the child's calls returned";
    classic_call.join();
    handle_call.join();
    EXPECT_TRUE(classic_done.load());
    EXPECT_EQ(handle_result.load(), 0)
        << "the parent's window ended as a silent one, not cancelled";
    EXPECT_TRUE(CloseCommPort());
    EXPECT_TRUE(ZelvoClose(port));
}

}  // namespace
}  // namespace zelvo::tests
