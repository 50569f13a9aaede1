// Runs inside the test guest against a real kernel driver (the 8250 UART as /dev/ttyS1, two FTDI
// USB adapters of one VID:PID with the serial numbers ZELVO-A and ZELVO-B), with the device played
// on the host by scripted_device --serve. Prints "ok NAME: detail" or "FAIL NAME: detail" per
// check, "@@ UNPLUG ID" / "@@ REPLUG ID USB-PORT" when the host is to unplug or plug an adapter
// (usbser is A, usbser2 is B), and closes with "guest: N passed, N failed".
//   guest_checks PORT uart|usb     (for usb, PORT is adapter A's node)
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ZelvoDll.h"
#include "support/checks.h"
#include "support/command_cases.h"
#include "support/cpu_time.h"
#include "support/echo_reply.h"
#include "support/export_named.h"
#include "support/uucp_locks.h"

namespace {

using zelvo::tests::check;
using zelvo::tests::finish_checks;

std::string g_port;

constexpr const char* kAdapterA = "usb:0403:6001:ZELVO-A";
constexpr const char* kAdapterB = "usb:0403:6001:ZELVO-B";

void request(const std::string& what) {
    std::printf("@@ %s\n", what.c_str());
    std::fflush(stdout);
}

// QEMU's ids of the adapters, as the host's unplug and replug know them.
constexpr const char* kQemuA = "usbser";
constexpr const char* kQemuB = "usbser2";

// An adapter out, and back into a USB port of the host controller (A's own is port 1).
void unplug_adapter(const char* adapter = kQemuA) {
    request(std::string("UNPLUG ") + adapter);
}

void replug_adapter(const char* adapter = kQemuA, int usb_port = 1) {
    request(std::string("REPLUG ") + adapter + " " + std::to_string(usb_port));
}

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

struct Reply {
    std::string bytes;
    double ms = 0;
    int32_t end = 0;
};

Reply take(char* (*call)()) {
    Reply reply;
    const double start = now_ms();
    char* raw = call();
    reply.ms = now_ms() - start;
    reply.bytes.assign(raw, static_cast<std::size_t>(ReplyLength(raw)));
    ReleaseReply(raw);
    reply.end = LastReadEnd(nullptr);
    return reply;
}

// The scripted device's answer to a frame it has no script for.
std::string got(const std::string& frame) {
    return zelvo::tests::echo_reply(frame);
}

std::string ms_text(double ms) {
    return std::to_string(static_cast<long>(ms)) + " ms";
}

// This process's open descriptors and what each names, from /proc/self/fd.
std::vector<std::pair<int, std::string>> open_descriptors() {
    std::vector<std::pair<int, std::string>> open;
    DIR* dir = ::opendir("/proc/self/fd");
    for (dirent* entry; dir != nullptr && (entry = ::readdir(dir)) != nullptr;) {
        char link[PATH_MAX];
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
        if (n > 0) {
            open.emplace_back(std::atoi(entry->d_name), std::string(link, n));
        }
    }
    if (dir != nullptr) {
        ::closedir(dir);
    }
    return open;
}

// The descriptor the library holds for the port: opening the device a second time to look at
// it would itself raise DTR and RTS.
int library_fd() {
    char target[PATH_MAX];
    const ssize_t want = ::readlink(g_port.c_str(), target, sizeof target - 1);
    const std::string device = want > 0 ? std::string(target, want) : g_port;
    int found = -1;
    for (const auto& [fd, node] : open_descriptors()) {
        if (node == device) {
            found = fd;
        }
    }
    return found;
}

int modem_lines() {
    int lines = -1;
    const int fd = library_fd();
    return fd >= 0 && ::ioctl(fd, TIOCMGET, &lines) == 0 ? lines : -1;
}

bool lines_off(int lines) {
    return lines >= 0 && (lines & (TIOCM_DTR | TIOCM_RTS)) == 0;
}

std::string lines_text(int lines) {
    char text[32];
    std::snprintf(text, sizeof text, "modem lines 0x%x", lines);
    return text;
}

bool wait_for_node(bool present, double seconds, const std::string& node = g_port) {
    for (double waited = 0; waited < seconds * 1000; waited += 20) {
        struct stat st {};
        if ((::stat(node.c_str(), &st) == 0) == present) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void line_settings() {
    termios tio{};
    const int fd = library_fd();
    const bool read = fd >= 0 && ::tcgetattr(fd, &tio) == 0;
    check("termios 9600 8N1 raw, no flow control",
          read && ::cfgetospeed(&tio) == B9600 && ::cfgetispeed(&tio) == B9600 &&
              (tio.c_cflag & CSIZE) == CS8 && (tio.c_cflag & (PARENB | CSTOPB | CRTSCTS)) == 0 &&
              (tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR)) == 0 &&
              (tio.c_lflag & (ICANON | ECHO | ISIG)) == 0 && (tio.c_oflag & OPOST) == 0,
          read ? "cflag " + std::to_string(tio.c_cflag) : "no descriptor");
    const int lines = modem_lines();
    check("DTR and RTS off while open", lines_off(lines), lines_text(lines));
}

// The shared tables of device commands (support/command_cases.h), as on Linux and Windows.
void commands() {
    using namespace zelvo::tests;
    for (const ShortCommandCase& c : kShortCommands) {
        const auto command = export_named<char* (*)()>(c.name);
        check(c.name, command != nullptr && take(command).bytes == got(frame_bytes(c.frame)));
    }
    for (const WriteSetFrameCase& c : kWriteSetFrames) {
        const std::string digits = c.digits.string();
        char* raw = WriteSet("1234567", static_cast<std::uint8_t>(c.value), c.count,
                             c.digits.null() ? nullptr : digits.c_str());
        const std::string reply(raw, static_cast<std::size_t>(ReplyLength(raw)));
        ReleaseReply(raw);
        check(std::string("WriteSet, ") + c.name, reply == got(frame_bytes(c.frame)), reply);
    }
}

// Timing here is the guest's clock under emulation: lower bounds tight, upper ones loose.
void window_endings() {
    constexpr double kLate = 400;
    PortWrite("SILENT\r\n");
    Reply silent = take(PortRead);
    check("silent window ends at 1324 ms",
          silent.bytes.empty() && silent.end == ZELVO_READ_TIMEOUT && silent.ms >= 1323 &&
              silent.ms < 1324 + kLate,
          ms_text(silent.ms));
    // Timed from the frame's start: the device's 120 ms of chunks start when it has the frame,
    // which an emulated USB adapter may report sent some milliseconds after it was.
    const double chunks_sent = now_ms();
    PortWrite("CHUNKS\r\n");
    Reply chunks = take(PortRead);
    const double chunks_ms = now_ms() - chunks_sent;
    check("chunks end 100 ms after the last byte",
          chunks.bytes == "abcdef\r\n" && chunks.end == ZELVO_READ_GAP && chunks_ms >= 219 &&
              chunks_ms < 220 + kLate,
          ms_text(chunks_ms));
    PortWrite("TRICKLE\r\n");
    Reply trickle = take(PortRead);
    check("a trickle ends at 1324 ms",
          trickle.ms >= 1323 && trickle.ms < 1324 + kLate && trickle.bytes.size() > 20 &&
              trickle.bytes.size() < 45,
          ms_text(trickle.ms) + ", " + std::to_string(trickle.bytes.size()) + " bytes");
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    take(PortRead);  // the trickle's rest

    PortWrite("LONG 1500\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Reply first = take(PortRead);
    Reply second = take(PortRead);
    std::string expected(1500, ' ');
    for (std::size_t i = 0; i < expected.size(); ++i) {
        expected[i] = static_cast<char>('A' + i % 26);
    }
    expected[1498] = '\r';
    expected[1499] = '\n';
    check("1500-byte reply split 1024/476",
          first.bytes.size() == 1024 && first.end == ZELVO_READ_FULL &&
              first.bytes + second.bytes == expected,
          std::to_string(first.bytes.size()) + "/" + std::to_string(second.bytes.size()));
}

// Another process tries to open the held port, as root or as an unprivileged user.
void second_opener(const char* name, uid_t uid) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (uid != 0 && (::setgid(uid) != 0 || ::setuid(uid) != 0)) {
            _exit(3);
        }
        const bool opened = OpenCommPort(g_port.c_str());
        const int error = errno;
        _exit(opened ? 1 : error == EBUSY ? 0 : 2);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    const int lines = modem_lines();
    check(name, WIFEXITED(status) && WEXITSTATUS(status) == 0 && lines_off(lines),
          "child exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
              ", holder's " + lines_text(lines));
}

// The programs beside us fence a real device with UUCP lock files, and the kernel's TIOCEXCL
// fences it from the rest: the held port's lock names the holder, a program that honours no lock
// is refused by the driver all the same (unprivileged), the lock goes at close, and a stale one
// left by a holder that died is taken over.
void uucp_locks_beside_a_real_driver() {
    using zelvo::tests::uucp_lock_path;
    using zelvo::tests::uucp_lock_pid;
    check("the held port's lock names the holder",
          uucp_lock_pid(g_port) == static_cast<long>(::getpid()),
          uucp_lock_path(g_port) + ": " + std::to_string(uucp_lock_pid(g_port)));
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(1000) != 0 || ::setuid(1000) != 0) {
            _exit(3);
        }
        const int fd = ::open(g_port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        _exit(fd < 0 && errno == EBUSY ? 0 : 1);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    check("TIOCEXCL kept: a plain open, honouring no lock, is refused",
          WIFEXITED(status) && WEXITSTATUS(status) == 0,
          "child exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
}

void uucp_lock_after_close() {
    using zelvo::tests::uucp_lock_path;
    using zelvo::tests::uucp_lock_pid;
    check("the lock goes at close", uucp_lock_pid(g_port) == -1, uucp_lock_path(g_port));
    const pid_t dead = ::fork();
    if (dead == 0) {
        _exit(0);
    }
    ::waitpid(dead, nullptr, 0);
    zelvo::tests::write_uucp_lock(uucp_lock_path(g_port), dead);
    const bool opened = OpenCommPort(g_port.c_str());
    check("a dead holder's lock is taken over",
          opened && uucp_lock_pid(g_port) == static_cast<long>(::getpid()), GetErrorText());
    CloseCommPort();
}

// The device goes away at `when` ("during a read", "after a write", "while idle"); the read or
// write that meets it returns at once, and the port recovers after close and replug. With
// replug_before_close the adapter comes back while the dead port is still open: it must get its
// old name, since the library released the dead descriptor.
void unplug(const char* when, bool replug_before_close) {
    const std::string name = std::string("unplugged ") + when;
    if (!OpenCommPort(g_port.c_str())) {
        check(name.c_str(), false, "cannot open");
        return;
    }
    const bool during_read = std::strcmp(when, "during a read") == 0;
    if (std::strcmp(when, "while idle") != 0) {
        PortWrite("SILENT\r\n");
    }
    unplug_adapter();
    if (!during_read) {
        wait_for_node(false, 20);
    }
    const double cpu0 = zelvo::tests::process_cpu_ms();
    Reply reply = take(PortRead);
    const double cpu = zelvo::tests::process_cpu_ms() - cpu0;
    int32_t error = 0;
    const int32_t end = LastReadEnd(&error);
    const int32_t written = PortWrite("AT\r\n");
    check(
        (name + ": bounded return").c_str(),
        reply.bytes.empty() && end == ZELVO_READ_DEVICE_GONE && written == 0 &&
            reply.ms < (during_read ? 1324 + 400 : 200) && cpu < 100,
        ms_text(reply.ms) + ", CPU " + std::to_string(cpu) + " ms, errno " + std::to_string(error));
    if (replug_before_close) {
        wait_for_node(false, 20);
        replug_adapter();
        const bool back = wait_for_node(true, 30);
        check((name + ": adapter back under its old name").c_str(), back, g_port);
        check("PortWrite after the unplug", PortWrite("AT\r\n") == 0, "stays 0 until closed");
        check("CloseCommPort after the unplug", CloseCommPort());
    } else {
        check("CloseCommPort after the unplug", CloseCommPort());
        wait_for_node(false, 20);
        replug_adapter();
        wait_for_node(true, 30);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the driver settles
    const bool reopened = OpenCommPort(g_port.c_str());
    const Reply version = take(GetVer);
    check((name + ": reopen and exchange").c_str(),
          reopened && version.bytes == got("\xAA\xFA\xAA\r\n"), version.bytes);
    CloseCommPort();
}

// The USB adapter node behind the descriptor the library holds, "" when it holds none.
std::string held_node() {
    std::string held;
    for (const auto& [fd, node] : open_descriptors()) {
        if (node.rfind("/dev/ttyUSB", 0) == 0) {
            held = node;
        }
    }
    return held;
}

// The node of the adapter with that USB serial number, from sysfs (not the library's listing).
std::string node_of_serial(const std::string& serial) {
    for (int n = 0; n < 8; ++n) {
        const std::string tty = "ttyUSB" + std::to_string(n);
        FILE* file = std::fopen(("/sys/class/tty/" + tty + "/device/../../serial").c_str(), "r");
        char text[64] = "";
        const bool read = file != nullptr && std::fgets(text, sizeof text, file) != nullptr;
        if (file != nullptr) {
            std::fclose(file);
        }
        if (read && std::string(text).substr(0, serial.size()) == serial &&
            (text[serial.size()] == '\n' || text[serial.size()] == '\0')) {
            return "/dev/" + tty;
        }
    }
    return "";
}

// The adapter's latency timer as its driver reports it in sysfs ("16", "1"), "" where the
// driver has none.
std::string latency_timer(const std::string& node) {
    const std::string tty = node.substr(node.rfind('/') + 1);
    FILE* file = std::fopen(("/sys/class/tty/" + tty + "/device/latency_timer").c_str(), "r");
    char text[16] = "";
    if (file != nullptr) {
        if (std::fgets(text, sizeof text, file) == nullptr) {
            text[0] = '\0';
        }
        std::fclose(file);
    }
    std::string value = text;
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) {
        value.pop_back();
    }
    return value;
}

// While the library holds the adapter its driver's latency timer reads 1 ms (the low-latency
// mode), through both APIs; after the close it reads what it read before.
void latency_timer_while_held() {
    const std::string before = latency_timer(g_port);
    check("the adapter has a latency timer", !before.empty(), before);
    const bool opened = OpenCommPort(g_port.c_str());
    const std::string classic = latency_timer(g_port);
    CloseCommPort();
    const std::string after_classic = latency_timer(g_port);
    ZelvoPort* handle = ZelvoOpen(g_port.c_str());
    const std::string held = latency_timer(g_port);
    ZelvoClose(handle);
    const std::string after = latency_timer(g_port);
    check("latency timer 1 ms while open (classic and handle), as before after each close",
          opened && handle != nullptr && classic == "1" && held == "1" && after_classic == before &&
              after == before,
          before + " -> " + classic + " -> " + after_classic + " -> " + held + " -> " + after);
}

// The adapters by what they are: both share 0403:6001, so that identity alone is refused as
// ambiguous, naming both; with a serial number it opens that adapter and no other; an identity
// that no present device has is refused with the devices that are there.
void identity_names() {
    errno = 0;
    const bool opened_either = OpenCommPort("usb:0403:6001");
    const int either_error = errno;
    ZelvoPort* either = ZelvoOpen("usb:0403:6001");
    const int handle_error = errno;
    const std::string ambiguous = ZelvoErrorText(nullptr);
    check("usb:0403:6001 with two such adapters: ENOTUNIQ, naming both",
          !opened_either && either_error == ENOTUNIQ && either == nullptr &&
              handle_error == ENOTUNIQ &&
              ambiguous.find("/dev/ttyUSB0 (0403:6001 serial ZELVO-") != std::string::npos &&
              ambiguous.find("/dev/ttyUSB1 (0403:6001 serial ZELVO-") != std::string::npos,
          ambiguous);
    ZelvoClose(either);

    const bool opened = OpenCommPort(kAdapterA);
    check("OpenCommPort(usb:0403:6001:ZELVO-A)", opened, std::strerror(opened ? 0 : errno));
    if (opened) {
        const std::string node = held_node();
        check("it holds adapter A's node", node == g_port, node);
        check("GetVer through the identity name", take(GetVer).bytes == got("\xAA\xFA\xAA\r\n"));
        check("CloseCommPort", CloseCommPort());
    }
    ZelvoPort* b = ZelvoOpen(kAdapterB);
    const std::string b_node = held_node();
    const std::string expected = node_of_serial("ZELVO-B");
    char buffer[64];
    const int32_t n = b != nullptr ? ZelvoGetVer(b, buffer, sizeof buffer) : -1;
    check("ZelvoOpen(usb:0403:6001:ZELVO-B) opens adapter B and exchanges",
          b != nullptr && !expected.empty() && b_node == expected && expected != g_port && n > 0 &&
              std::string(buffer, static_cast<std::size_t>(n)) == got("\xAA\xFA\xAA\r\n"),
          b_node + " (B by sysfs: " + expected + ")");
    ZelvoClose(b);

    errno = 0;
    ZelvoPort* none = ZelvoOpen("usb:0403:6001:NO-SUCH-SERIAL");
    const int error = errno;
    const std::string reason = ZelvoErrorText(nullptr);
    check("an identity no device has: ENOENT, naming what is present",
          none == nullptr && error == ENOENT &&
              reason.find("present: /dev/ttyUSB0 (0403:6001") != std::string::npos,
          reason);
    ZelvoClose(none);
}

// A port opened by identity follows its adapter: unplugged, every call fails at once; plugged
// in again, the next call finds it and carries on, with no close. Through the classic API and a
// handle.
void follow_across_replug() {
    const bool opened = OpenCommPort(kAdapterA);
    ZelvoPort* handle = nullptr;
    check("OpenCommPort(usb:0403:6001:ZELVO-A) to follow", opened);
    if (!opened) {
        return;
    }
    unplug_adapter();
    wait_for_node(false, 20);
    const Reply away = take(GetVer);
    int32_t error = 0;
    const int32_t end = LastReadEnd(&error);  // before the check's text is built
    check("GetVer while the adapter is away: empty at once, the recorded failure kept",
          away.bytes.empty() && end == ZELVO_READ_DEVICE_GONE && error != 0 && away.ms < 200,
          ms_text(away.ms) + ", errno " + std::to_string(error));
    replug_adapter();
    wait_for_node(true, 30);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the driver settles
    const Reply back = take(GetVer);
    check("GetVer after the replug, with no close", back.bytes == got("\xAA\xFA\xAA\r\n"),
          back.bytes);
    const std::string node = held_node();
    const std::string reopened_timer = latency_timer(node);
    check("CloseCommPort", CloseCommPort());
    const std::string closed_timer = latency_timer(node);
    check("the reopened adapter's latency timer 1 ms while held, not 1 after the close",
          reopened_timer == "1" && !closed_timer.empty() && closed_timer != "1",
          node + ": " + reopened_timer + " -> " + closed_timer);

    handle = ZelvoOpen(kAdapterA);
    check("ZelvoOpen(usb:0403:6001:ZELVO-A) to follow", handle != nullptr,
          handle != nullptr ? held_node() : ZelvoErrorText(nullptr));
    if (handle == nullptr) {
        return;
    }
    unplug_adapter();
    wait_for_node(false, 20);
    char buffer[64];
    errno = 0;
    const int32_t gone = ZelvoGetVer(handle, buffer, sizeof buffer);
    const int gone_errno = errno;
    int32_t recorded = 0;
    (void)ZelvoLastReadEnd(handle, &recorded);
    check("ZelvoGetVer while the adapter is away: gone, errno the recorded failure",
          gone == ZELVO_DEVICE_GONE && gone_errno != 0 && gone_errno == recorded,
          "errno " + std::to_string(gone_errno) + ", recorded " + std::to_string(recorded) + ": " +
              ZelvoErrorText(handle));
    replug_adapter();
    wait_for_node(true, 30);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int32_t n = ZelvoGetVer(handle, buffer, sizeof buffer);
    check("ZelvoGetVer after the replug, on the same handle",
          n > 0 && std::string(buffer, static_cast<std::size_t>(n)) == got("\xAA\xFA\xAA\r\n"),
          n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : ZelvoErrorText(handle));
    ZelvoClose(handle);
}

// Both adapters away, B plugged in first so that it takes A's old node, and A into another USB
// port: A comes back under a new name, and the classic port opened by A's identity finds it
// there on its next call, with no close.
void follow_to_a_new_name() {
    const bool opened = OpenCommPort(kAdapterA);
    const std::string before = held_node();
    check("OpenCommPort(usb:0403:6001:ZELVO-A) to follow to a new name", opened, before);
    if (!opened) {
        return;
    }
    const std::string b_before = node_of_serial("ZELVO-B");
    unplug_adapter();
    unplug_adapter(kQemuB);
    wait_for_node(false, 20, before);
    wait_for_node(false, 20, b_before);
    const Reply away = take(GetVer);
    check("GetVer with both adapters away: empty at once", away.bytes.empty() && away.ms < 200,
          ms_text(away.ms));
    replug_adapter(kQemuB, 2);
    wait_for_node(true, 30, before);
    replug_adapter(kQemuA, 3);
    std::string after;
    for (int i = 0; i < 150 && (after = node_of_serial("ZELVO-A")).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    wait_for_node(true, 30, after);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the driver settles
    const Reply back = take(GetVer);
    const std::string held = held_node();
    check(
        "GetVer after A came back under a new name, with no close",
        back.bytes == got("\xAA\xFA\xAA\r\n") && !after.empty() && after != before && held == after,
        before + " -> " + after + ", holding " + held + ": " + back.bytes);
    check("CloseCommPort", CloseCommPort());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: guest_checks PORT uart|usb\n");
        return 2;
    }
    zelvo::tests::g_checks.show_passes = true;  // the runner reads every line
    g_port = argv[1];
    const bool usb = std::strcmp(argv[2], "usb") == 0;
    const bool opened = OpenCommPort(g_port.c_str());
    check("OpenCommPort", opened, std::strerror(opened ? 0 : errno));
    if (opened) {
        line_settings();
        commands();
        window_endings();
        second_opener("second opener refused as root, holder's lines untouched", 0);
        second_opener("second opener refused as an unprivileged user", 1000);
        uucp_locks_beside_a_real_driver();
        check("CloseCommPort", CloseCommPort());
        uucp_lock_after_close();
        request("CLOSED " + g_port);
    }
    if (usb) {
        latency_timer_while_held();
        identity_names();
        follow_across_replug();
        unplug("during a read", false);
        unplug("after a write", false);
        unplug("while idle", true);
        follow_to_a_new_name();
    }
    return finish_checks(std::string("guest ") + argv[2]);
}
