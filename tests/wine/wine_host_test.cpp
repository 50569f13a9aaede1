// Behavioural tests of ZelvoDll.dll as a Windows host sees it: the DLL is loaded with
// LoadLibraryA, every export is found with GetProcAddress by its plain name, and the cases run
// against the scripted devices behind COM1 and COM2 (see scripted_device.cpp for their replies)
// and the network serial servers run-wine-tests.sh names on the command line:
//   wine_host_test.exe [GoogleTest flags] DLL [RFC2217 RAW MISSING KICKING BANNER PYSERIAL SOCAT
//                      SLOW_RFC2217 [FLEET_HOST FLEET_FIRST_PORT FLEET_COUNT]]
// The suites run in the order they appear; Unload frees the DLL and comes last.
// winsock2.h first: windows.h would bring in the older winsock.h.
#include <winsock2.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZelvoDll.h"
#include "support/command_cases.h"
#include "support/echo_reply.h"
#include "support/fleet_reply.h"
#include "support/fleet_round.h"
#include "support/reply_shapes.h"
#include "support/time_slack.h"

namespace {

using zelvo::tests::fleet_reply;
using zelvo::tests::FleetRound;

// The exports, resolved by plain name.
struct Library {
    HMODULE module = nullptr;
    bool(ZELVO_CALL* open)(const char*) = nullptr;
    bool(ZELVO_CALL* close)() = nullptr;
    int32_t(ZELVO_CALL* write)(const char*) = nullptr;
    char*(ZELVO_CALL* read)() = nullptr;
    char*(ZELVO_CALL* get_ver)() = nullptr;
    char*(ZELVO_CALL* read_set)() = nullptr;
    char*(ZELVO_CALL* set_default)() = nullptr;
    char*(ZELVO_CALL* write_set)(const char*, uint8_t, int32_t, const char*) = nullptr;
    int32_t(ZELVO_CALL* test)() = nullptr;
    void(ZELVO_CALL* release)(char*) = nullptr;
    int32_t(ZELVO_CALL* length)(const char*) = nullptr;
    const char*(ZELVO_CALL* error_text)() = nullptr;
    ZelvoPort*(ZELVO_CALL* z_open)(const char*) = nullptr;
    bool(ZELVO_CALL* z_close)(ZelvoPort*) = nullptr;
    int32_t(ZELVO_CALL* z_write)(ZelvoPort*, const void*, int32_t) = nullptr;
    int32_t(ZELVO_CALL* z_read)(ZelvoPort*, void*, int32_t) = nullptr;
    int32_t(ZELVO_CALL* z_get_ver)(ZelvoPort*, void*, int32_t) = nullptr;
    int32_t(ZELVO_CALL* z_write_set)(ZelvoPort*, const char*, uint8_t, int32_t, const char*, void*,
                                     int32_t) = nullptr;
    const char*(ZELVO_CALL* z_error_text)(const ZelvoPort*) = nullptr;
    int32_t(ZELVO_CALL* last_read_end)(int32_t*) = nullptr;
    int32_t(ZELVO_CALL* z_last_read_end)(const ZelvoPort*, int32_t*) = nullptr;
    bool(ZELVO_CALL* z_purge)(ZelvoPort*) = nullptr;
    bool(ZELVO_CALL* z_cancel)(ZelvoPort*) = nullptr;
    const char*(ZELVO_CALL* z_library_version)() = nullptr;
    int32_t(ZELVO_CALL* z_list_ports)(char*, int32_t) = nullptr;
    int32_t(ZELVO_CALL* z_exchange_all)(ZelvoPort* const*, const void* const*, const int32_t*,
                                        void* const*, const int32_t*, int32_t*, int32_t) = nullptr;
    bool(ZELVO_CALL* z_set_trace)(ZelvoPort*, ZelvoTraceFn, void*) = nullptr;
};
Library lib;

// What the command line names after GoogleTest's own flags.
struct HostArguments {
    const char* dll = "ZelvoDll.dll";
    std::vector<const char*> network;  // the servers' names, then the fleet's
};
HostArguments g_host;

template <typename F>
bool resolve(F& target, const char* name) {
    target = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(lib.module, name)));
    EXPECT_TRUE(target != nullptr) << "GetProcAddress by plain name: " << name;
    return target != nullptr;
}

bool load(const char* path) {
    lib.module = LoadLibraryA(path);
    EXPECT_TRUE(lib.module != nullptr);
    if (lib.module == nullptr) {
        return false;
    }
    bool ok =
        resolve(lib.open, "OpenCommPort") & resolve(lib.close, "CloseCommPort") &
        resolve(lib.write, "PortWrite") & resolve(lib.read, "PortRead") &
        resolve(lib.get_ver, "GetVer") & resolve(lib.read_set, "ReadSet") &
        resolve(lib.set_default, "SetDefault") & resolve(lib.write_set, "WriteSet") &
        resolve(lib.test, "test") & resolve(lib.release, "ReleaseReply") &
        resolve(lib.length, "ReplyLength") & resolve(lib.error_text, "GetErrorText") &
        resolve(lib.z_open, "ZelvoOpen") & resolve(lib.z_close, "ZelvoClose") &
        resolve(lib.z_write, "ZelvoWrite") & resolve(lib.z_read, "ZelvoRead") &
        resolve(lib.z_get_ver, "ZelvoGetVer") & resolve(lib.z_write_set, "ZelvoWriteSet") &
        resolve(lib.z_error_text, "ZelvoErrorText") & resolve(lib.last_read_end, "LastReadEnd") &
        resolve(lib.z_last_read_end, "ZelvoLastReadEnd") & resolve(lib.z_purge, "ZelvoPurge") &
        resolve(lib.z_cancel, "ZelvoCancel") &
        resolve(lib.z_library_version, "ZelvoLibraryVersion") &
        resolve(lib.z_exchange_all, "ZelvoExchangeAll") &
        resolve(lib.z_list_ports, "ZelvoListPorts") & resolve(lib.z_set_trace, "ZelvoSetTrace");
    // No decorated aliases beside the plain names.
    EXPECT_TRUE(GetProcAddress(lib.module, "_GetVer@0") == nullptr);
    EXPECT_TRUE(GetProcAddress(lib.module, "GetVer@0") == nullptr);
    return ok;
}

double now_ms() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// One reply: its bytes (ReplyLength of them), how long the call took, buffer given back.
struct Reply {
    bool null = true;
    std::string bytes;
    bool zero_after = true;
    double ms = 0;
};

Reply take(char* raw, double started) {
    Reply reply;
    reply.ms = now_ms() - started;
    if (raw == nullptr) {
        return reply;
    }
    reply.null = false;
    const int32_t n = lib.length(raw);
    reply.bytes.assign(raw, static_cast<std::size_t>(n));
    for (int i = n; i < ZELVO_REPLY_BUFFER_SIZE; ++i) {
        reply.zero_after = reply.zero_after && raw[i] == 0;
    }
    lib.release(raw);
    return reply;
}

Reply read_reply() {
    const double start = now_ms();
    return take(lib.read(), start);
}

template <typename F>
Reply timed_call(F f) {
    const double start = now_ms();
    return take(f(), start);
}

std::string bytes_of(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) {
        s.push_back(static_cast<char>(v));
    }
    return s;
}

// The scripted device's answer to a frame it has no script for.
std::string got(const std::string& frame) {
    return zelvo::tests::echo_reply(frame);
}

// Sends a control frame of the scripted device.
void control(const char* frame) {
    lib.write(frame);
}

// Timing tolerances under Wine: the lower bounds hold, upper bounds allow for a loaded machine
// (and grow by ZELVO_TEST_TIME_SLACK_MS, as on Linux).
constexpr double kGap = 100, kTotal = 1324;
// A round on a fleet of 256 network ports over one device's round alone, at most: Wine's
// sockets make it 1.2 to 1.5 here, about what a bare Winsock client gets on the same devices
// (a thread per port made it 2.5). The fleet's CPU beside a bare client's is
// bench/bench_winsock_fleet.cpp's.
constexpr double kFleetRatio = 2.0;
const double kLate = zelvo::tests::late_tolerance_ms(250);

TEST(BeforeOpen, ClassicCallsRefuseAndReadNothing) {
    EXPECT_EQ(lib.test(), 3);
    EXPECT_EQ(lib.close(), false);
    EXPECT_EQ(lib.open("COM99"), false);
    const DWORD open_error = GetLastError();  // left as the failing CreateFileA set it
    EXPECT_TRUE(open_error == ERROR_FILE_NOT_FOUND || open_error == ERROR_PATH_NOT_FOUND)
        << "GetLastError after a failed open: " << static_cast<long long>(open_error);
    EXPECT_EQ(lib.close(), false);
    EXPECT_EQ(lib.open(nullptr), false);
    EXPECT_EQ(std::string(lib.error_text()), std::string("port name is null"));
    Reply empty = read_reply();
    EXPECT_TRUE(!empty.null && empty.bytes.empty() && empty.zero_after);
    EXPECT_TRUE(empty.ms < 50);
    EXPECT_EQ(lib.write("AT\r\n"), 0);
}

// A file given as the port is refused before anything is written to it, by both APIs.
TEST(BeforeOpen, FilesAreNoPorts) {
    char folder[MAX_PATH] = "";
    GetTempPathA(sizeof folder, folder);
    const std::string file = std::string(folder) + "zelvo-notes.txt";
    const std::string contents = "the host's own notes\r\n";
    HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(h, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr);
    CloseHandle(h);
    {
        const std::string& name = file;
        EXPECT_EQ(lib.open(name.c_str()), false);
        EXPECT_EQ(static_cast<long long>(GetLastError()),
                  static_cast<long long>(ERROR_INVALID_HANDLE));
        EXPECT_EQ(std::string(lib.error_text()), "cannot open " + name + ": not a serial device");
        EXPECT_EQ(lib.write("\xAA\xFA\xAA\r\n"), 0);
        EXPECT_EQ(lib.close(), false);
        EXPECT_TRUE(lib.z_open(name.c_str()) == nullptr);
        EXPECT_EQ(std::string(lib.z_error_text(nullptr)),
                  "cannot open " + name + ": not a serial device");
    }
    char read_back[64] = "";
    h = CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD got_bytes = 0;
    ReadFile(h, read_back, sizeof read_back - 1, &got_bytes, nullptr);
    CloseHandle(h);
    EXPECT_EQ(std::string(read_back, got_bytes), contents);
    DeleteFileA(file.c_str());
}

// Another program left COM1 with hardware flow control on: the library's open turns it off
// (a 3-wire device would otherwise hold every write for ever).
TEST(BeforeOpen, FlowControlLeftOnIsTurnedOff) {
    HANDLE other = CreateFileA("\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    EXPECT_TRUE(other != INVALID_HANDLE_VALUE);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    EXPECT_TRUE(GetCommState(other, &dcb) != FALSE);
    dcb.fOutxCtsFlow = TRUE;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    EXPECT_TRUE(SetCommState(other, &dcb) != FALSE);
    CloseHandle(other);
    EXPECT_EQ(lib.open("COM1"), true);
    // Wine's serial driver lets a second program look; Windows' would refuse it (share mode 0).
    other = CreateFileA("\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                        nullptr);
    if (other != INVALID_HANDLE_VALUE) {
        DCB applied{};
        applied.DCBlength = sizeof applied;
        EXPECT_TRUE(GetCommState(other, &applied) != FALSE);
        EXPECT_EQ(static_cast<int>(applied.fOutxCtsFlow), 0);
        EXPECT_EQ(static_cast<int>(applied.fOutxDsrFlow), 0);
        // (fRtsControl reads back from the modem lines, which a pseudo-terminal lacks.)
        CloseHandle(other);
    }
    EXPECT_EQ(lib.close(), true);
}

// The DLL, loaded once for every case.
class LoadedDll : public testing::Environment {
    void SetUp() override { ASSERT_TRUE(load(g_host.dll)) << g_host.dll; }
};

// A case on COM1 through the classic API, opened afresh for it (an open releases the one before).
class ClassicOnCom1 : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(lib.open("COM1"))
            << "OpenCommPort(COM1) failed, GetLastError " << GetLastError();
    }
};

TEST_F(ClassicOnCom1, Opens) {
    EXPECT_EQ(lib.test(), 3);
}

TEST_F(ClassicOnCom1, FramesOnTheLine) {
    struct Case {
        std::string buffer;
        std::string sent;
    };
    const std::vector<Case> cases = {
        {bytes_of({0x41, 0x54, 0x0D, 0x0A}), bytes_of({0x41, 0x54, 0x0D, 0x0A})},
        {bytes_of({0x00, 0x41, 0x00, 0x0D, 0x0A}), bytes_of({0x00, 0x41, 0x00, 0x0D, 0x0A})},
        {bytes_of({0x31, 0x0D, 0x32, 0x0A, 0x33, 0x0D, 0x0A}),
         bytes_of({0x31, 0x0D, 0x32, 0x0A, 0x33, 0x0D, 0x0A})},
        {bytes_of({0x41, 0x0D, 0x0A, 0x42, 0x0D, 0x0A}), bytes_of({0x41, 0x0D, 0x0A})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lib.write(c.buffer.data()), static_cast<int>(c.sent.size()));
        Reply reply = read_reply();
        EXPECT_EQ(reply.bytes, got(c.sent));
        EXPECT_TRUE(reply.zero_after);
    }
    EXPECT_EQ(lib.write(nullptr), 0);
    std::vector<char> unterminated(ZELVO_FRAME_MAX_LENGTH, 'a');
    unterminated.back() = '\r';
    EXPECT_EQ(lib.write(unterminated.data()), 0);
    EXPECT_EQ(std::string(lib.error_text()),
              std::string("frame has no CR LF within its first 65536 bytes"));

    // An unterminated frame at the end of readable memory: refused, never a crash.
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    const SIZE_T page = system.dwPageSize;
    auto* pages = static_cast<char*>(
        VirtualAlloc(nullptr, 2 * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    DWORD old_protection = 0;
    EXPECT_TRUE(pages != nullptr &&
                VirtualProtect(pages + page, page, PAGE_NOACCESS, &old_protection));
    if (pages != nullptr) {
        std::memcpy(pages + page - 2, "AT", 2);
        EXPECT_EQ(lib.write(pages + page - 2), 0);
        EXPECT_EQ(std::string(lib.error_text()),
                  std::string("frame has no CR LF within its first 65536 bytes"));
        VirtualFree(pages, 0, MEM_RELEASE);
    }
}

// A command of the shared table by its export's plain name, as a host finds it.
decltype(Library::get_ver) short_command(const char* name) {
    decltype(Library::get_ver) command = nullptr;
    resolve(command, name);
    return command;
}

// The shared tables of device commands (support/command_cases.h), as on Linux: each frame as
// the scripted device received it, each refusal with its text and nothing sent.
TEST_F(ClassicOnCom1, DeviceCommands) {
    for (const zelvo::tests::ShortCommandCase& c : zelvo::tests::kShortCommands) {
        const auto command = short_command(c.name);
        ASSERT_TRUE(command != nullptr) << c.name;
        EXPECT_EQ(timed_call(command).bytes,
                  zelvo::tests::echo_reply(zelvo::tests::frame_bytes(c.frame)))
            << c.name;
    }
    for (const zelvo::tests::WriteSetFrameCase& c : zelvo::tests::kWriteSetFrames) {
        const std::string digits = c.digits.string();
        const Reply reply = timed_call([&] {
            return lib.write_set("1234567", static_cast<uint8_t>(c.value), c.count,
                                 c.digits.null() ? nullptr : digits.c_str());
        });
        EXPECT_EQ(reply.bytes, zelvo::tests::echo_reply(zelvo::tests::frame_bytes(c.frame)))
            << c.name;
    }
}

TEST_F(ClassicOnCom1, RefusalsSendNothing) {
    for (const zelvo::tests::WriteSetRefusalCase& c : zelvo::tests::kWriteSetRefusals) {
        const std::string digits = c.digits.string();
        const double start = now_ms();
        char* reply = lib.write_set(c.fixed, static_cast<uint8_t>(c.value), c.count,
                                    c.digits.null() ? nullptr : digits.c_str());
        EXPECT_TRUE(reply == nullptr && now_ms() - start < 50) << c.name << ": "
                                                               << "a reply, or a window read";
        EXPECT_EQ(std::string(lib.error_text()), std::string(c.message)) << c.name;
    }
    // Nothing reached the device: the next frame it sees is the marker.
    EXPECT_EQ(lib.write("#MARK\r\n"), 7);
    EXPECT_EQ(read_reply().bytes, zelvo::tests::echo_reply("#MARK\r\n"));
}

TEST_F(ClassicOnCom1, ReadWindowEndings) {
    control("SILENT\r\n");
    Reply silent = read_reply();
    EXPECT_TRUE(silent.bytes.empty() && silent.zero_after);
    EXPECT_TRUE(silent.ms >= kTotal - 20 && silent.ms < kTotal + kLate)
        << "silent window ~1324 ms: " << static_cast<long long>(silent.ms);

    control("CHUNKS\r\n");
    Reply chunks = read_reply();
    EXPECT_EQ(chunks.bytes, std::string("abcdef\r\n"));
    EXPECT_TRUE(chunks.ms >= 120 + kGap - 20 && chunks.ms < 120 + kGap + kLate)
        << "chunks under the gap end 100 ms after the last: " << static_cast<long long>(chunks.ms);

    control("DELAY 400\r\n");
    Reply late = read_reply();
    EXPECT_EQ(late.bytes, std::string("LATE\r\n"));
    EXPECT_TRUE(late.ms >= 400 + kGap - 20 && late.ms < 400 + kGap + kLate)
        << "gap is timed only from the first byte: " << static_cast<long long>(late.ms);

    control("SPLIT\r\n");
    EXPECT_EQ(read_reply().bytes, std::string("first"));
    EXPECT_EQ(read_reply().bytes, std::string("second"));

    control("TRICKLE\r\n");
    Reply trickle = read_reply();
    EXPECT_TRUE(trickle.ms >= kTotal - 20 && trickle.ms < kTotal + kLate)
        << "a trickle ends at the total timeout: " << static_cast<long long>(trickle.ms);
    EXPECT_TRUE(trickle.bytes.size() > 25 && trickle.bytes.size() < 40);
    Sleep(1200);
    read_reply();  // the trickle's rest
}

// The shared table of reply shapes: the same bytes and read ends as on Linux, through the
// classic API (on the open COM1) and a handle (on COM2, the same scripted device's twin).
TEST_F(ClassicOnCom1, ReplyShapesEndAsOnLinux) {
    EXPECT_EQ(std::string(lib.z_library_version()), std::string(ZELVO_PROJECT_VERSION));
    for (const zelvo::tests::ReplyShape& shape : zelvo::tests::kReplyShapes) {
        const std::string frame = std::string(shape.frame) + "\r\n";
        const bool trickle = std::strcmp(shape.frame, "TRICKLE") == 0;
        // Classic: the window takes up to 1024 bytes.
        EXPECT_EQ(lib.write(frame.c_str()), static_cast<int>(frame.size()));
        const Reply classic = read_reply();
        EXPECT_TRUE(classic.bytes.size() >= shape.classic_least)
            << "classic bytes: " << shape.frame << " " << classic.bytes.size();
        const int32_t classic_end =
            shape.capacity < ZELVO_REPLY_MAX_LENGTH && shape.end == ZELVO_READ_FULL ? ZELVO_READ_GAP
                                                                                    : shape.end;
        int32_t error = -1;
        EXPECT_TRUE(lib.last_read_end(&error) == classic_end && error == 0)
            << "LastReadEnd: " << shape.frame;
        if (trickle) {
            Sleep(1300);
        }
        read_reply();  // what is left of the reply
    }
    ZelvoPort* port = lib.z_open("COM2");
    EXPECT_TRUE(port != nullptr);
    if (port == nullptr) {
        return;
    }
    EXPECT_EQ(lib.z_last_read_end(port, nullptr), ZELVO_READ_NONE);
    for (const zelvo::tests::ReplyShape& shape : zelvo::tests::kReplyShapes) {
        const std::string frame = std::string(shape.frame) + "\r\n";
        EXPECT_EQ(lib.z_write(port, frame.data(), static_cast<int32_t>(frame.size())),
                  static_cast<int>(frame.size()));
        std::vector<char> buffer(static_cast<std::size_t>(shape.capacity));
        const int32_t n = lib.z_read(port, buffer.data(), shape.capacity);
        EXPECT_TRUE(n >= static_cast<int32_t>(shape.least) && n <= static_cast<int32_t>(shape.most))
            << "handle bytes: " << shape.frame << " " << n;
        int32_t error = -1;
        const int32_t end = lib.z_last_read_end(port, &error);
        EXPECT_TRUE(end == shape.end && error == 0)
            << "ZelvoLastReadEnd: " << shape.frame << " " << end;
        if (std::strcmp(shape.frame, "TRICKLE") == 0) {
            Sleep(1300);
        }
        EXPECT_TRUE(lib.z_purge(port));
    }
    EXPECT_TRUE(lib.z_close(port));
    EXPECT_TRUE(!lib.z_purge(port));
    EXPECT_EQ(lib.z_last_read_end(port, nullptr), ZELVO_REFUSED);
}

TEST_F(ClassicOnCom1, LongAndBinaryReplies) {
    control("LONG 1500\r\n");
    Sleep(100);
    Reply first = read_reply();
    Reply second = read_reply();
    EXPECT_EQ(static_cast<int>(first.bytes.size()), ZELVO_REPLY_MAX_LENGTH);
    EXPECT_EQ(static_cast<int>(second.bytes.size()), 1500 - ZELVO_REPLY_MAX_LENGTH);
    std::string expected(1500, ' ');
    for (std::size_t i = 0; i < expected.size(); ++i) {
        expected[i] = static_cast<char>('A' + i % 26);
    }
    expected[1498] = '\r';
    expected[1499] = '\n';
    EXPECT_TRUE(first.bytes + second.bytes == expected);
    EXPECT_TRUE(first.zero_after && second.zero_after);

    control("ZEROS\r\n");
    EXPECT_EQ(read_reply().bytes, bytes_of({0x00, 0x41, 0x00, 0x00, 0x42, 0x0D, 0x0A}));
}

TEST_F(ClassicOnCom1, DeviceGoingAway) {
    control("HANGUP\r\n");
    Reply partial = read_reply();
    EXPECT_EQ(partial.bytes, std::string("partial"));
    double start = now_ms();
    for (int i = 0; i < 5; ++i) {
        Reply gone = read_reply();
        EXPECT_TRUE(!gone.null && gone.bytes.empty() && gone.zero_after);
    }
    EXPECT_TRUE(now_ms() - start < 5 * (kTotal + kLate)) << "reads return within a window";
    EXPECT_EQ(lib.close(), true);
    EXPECT_EQ(lib.close(), false);
    Sleep(600);  // the device comes back on the same path
    EXPECT_EQ(lib.open("com1"), true);
    EXPECT_EQ(timed_call(lib.get_ver).bytes, got(bytes_of({0xAA, 0xFA, 0xAA, 0x0D, 0x0A})));
}

TEST_F(ClassicOnCom1, NamesAndReopen) {
    EXPECT_EQ(lib.open("\\\\.\\COM1"), true);
    EXPECT_EQ(lib.open("COM1"), true);  // reopening releases the earlier handle first
    EXPECT_EQ(lib.write("AT\r\n"), 4);
    EXPECT_EQ(read_reply().bytes, got("AT\r\n"));
    EXPECT_EQ(lib.close(), true);
    EXPECT_EQ(lib.close(), false);
    EXPECT_EQ(lib.test(), 3);
}

// Two ports open at once through handles, each driven from its own thread.
TEST(Handles, TwoPortsFromTwoThreads) {
    ZelvoPort* one = lib.z_open("COM1");
    ZelvoPort* two = lib.z_open("COM2");
    EXPECT_TRUE(one != nullptr && two != nullptr);
    if (one == nullptr || two == nullptr) {
        std::printf("ZelvoOpen failed: %s, GetLastError %lu\n", lib.z_error_text(nullptr),
                    GetLastError());
        lib.z_close(one);
        lib.z_close(two);
        return;
    }
    // Windows' serial drivers refuse a second open of a held port (share mode 0); Wine's serial
    // emulation does not, so exclusivity is checked on Linux only.

    struct Worker {
        ZelvoPort* port;
        std::string replies;
        static DWORD WINAPI run(void* self) {
            auto* w = static_cast<Worker*>(self);
            char buffer[64];
            for (int i = 0; i < 3; ++i) {
                const int32_t n = lib.z_get_ver(w->port, buffer, sizeof buffer);
                w->replies.append(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
            }
            return 0;
        }
    };
    Worker workers[2] = {{one, {}}, {two, {}}};
    const double start = now_ms();
    HANDLE threads[2];
    for (int i = 0; i < 2; ++i) {
        threads[i] = CreateThread(nullptr, 0, Worker::run, &workers[i], 0, nullptr);
    }
    WaitForMultipleObjects(2, threads, TRUE, INFINITE);
    for (HANDLE t : threads) {
        CloseHandle(t);
    }
    const double took = now_ms() - start;
    const std::string version = got(bytes_of({0xAA, 0xFA, 0xAA, 0x0D, 0x0A}));
    EXPECT_EQ(workers[0].replies, version + version + version);
    EXPECT_EQ(workers[1].replies, version + version + version);
    // Each thread's three windows end at their gaps, so it takes three gaps at least (~305 ms).
    // Above, only a hang is caught: a loaded machine has stalled this case by 1.5 s, and how each
    // window ends is checked alone in read_window_endings.
    EXPECT_TRUE(took >= 3 * kGap - 20 && took < 3 * kTotal)
        << "both ports at once: " << static_cast<long long>(took);

    // A length that cuts the terminator off sends nothing.
    EXPECT_EQ(lib.z_write(one, "AT\r\n", 3), ZELVO_REFUSED);
    EXPECT_EQ(lib.z_write(one, "AT\r\nmore", 9), 4);
    char small[8] = {};
    EXPECT_EQ(lib.z_read(one, small, 5), 5);  // "GOT 4" of "GOT 41540D0A\r\n"
    EXPECT_EQ(std::string(small, 5), std::string("GOT 4"));
    char rest[4096];
    const int32_t n = lib.z_read(one, rest, sizeof rest);
    EXPECT_EQ(std::string(rest, n > 0 ? static_cast<std::size_t>(n) : 0),
              std::string("1540D0A\r\n"));
    EXPECT_EQ(lib.z_write_set(one, "12x4567", 0, 0, nullptr, rest, 64), -2);
    EXPECT_EQ(std::string(lib.z_error_text(one)), std::string("'x' is not a valid integer value"));
    // A short capacity still waits the whole window for its first byte.
    const double silent_start = now_ms();
    EXPECT_EQ(lib.z_read(two, small, 1), 0);
    const double silent = now_ms() - silent_start;
    EXPECT_TRUE(silent >= kTotal - 20 && silent < kTotal + kLate)
        << "a 1-byte window lasts 1324 ms: " << static_cast<long long>(silent);
    EXPECT_EQ(lib.z_close(one), true);
    EXPECT_EQ(lib.z_close(two), true);
    EXPECT_EQ(lib.z_close(nullptr), false);
}

// Handles that were closed are refused and never reach a later port.
TEST(Handles, ClosedHandlesAreRefused) {
    ZelvoPort* closed = lib.z_open("COM2");
    EXPECT_TRUE(closed != nullptr);
    EXPECT_EQ(lib.z_close(closed), true);
    ZelvoPort* reopened = lib.z_open("COM2");
    EXPECT_TRUE(reopened != nullptr && reopened != closed);
    char buffer[64];
    EXPECT_EQ(lib.z_close(closed), false);
    EXPECT_EQ(lib.z_read(closed, buffer, sizeof buffer), -2);
    EXPECT_EQ(lib.z_get_ver(closed, buffer, sizeof buffer), -2);
    EXPECT_EQ(lib.z_write(closed, "AT\r\n", 4), ZELVO_REFUSED);
    EXPECT_EQ(std::string(lib.z_error_text(closed)), std::string("not an open port"));
    EXPECT_EQ(lib.z_close(reopened), true);
}

// A close from another thread ends a read window in progress at once.
TEST(Handles, CloseFromAnotherThreadEndsTheWindow) {
    ZelvoPort* reopened = lib.z_open("COM2");
    ASSERT_TRUE(reopened != nullptr);
    struct Reader {
        ZelvoPort* port;
        int32_t result = 1;
        DWORD error = 0;
        std::string text;
        static DWORD WINAPI run(void* self) {
            auto* r = static_cast<Reader*>(self);
            char window[64];
            r->result = lib.z_read(r->port, window, sizeof window);  // silent: 1324 ms
            r->error = GetLastError();
            r->text = lib.z_error_text(r->port);
            return 0;
        }
    };
    Reader reader{reopened, 1, 0, {}};
    HANDLE thread = CreateThread(nullptr, 0, Reader::run, &reader, 0, nullptr);
    Sleep(300);
    const double start = now_ms();
    EXPECT_EQ(lib.z_close(reopened), true);
    const double took = now_ms() - start;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    // Windows cancels the synchronous read (CancelSynchronousIo, CancelIoEx); Wine 8's serial
    // driver does not, so there the close waits for the window's end, and no longer.
    EXPECT_TRUE(took < kTotal + kLate)
        << "the close waits no longer than the window: " << static_cast<long long>(took);
    if (took < 100 + kLate) {
        EXPECT_EQ(reader.result, -1);
        EXPECT_EQ(static_cast<long long>(reader.error),
                  static_cast<long long>(ERROR_OPERATION_ABORTED));
        EXPECT_EQ(reader.text, std::string("the port was closed during a read"));
    } else {
        std::printf("note: this Windows did not cancel the read window (%.0f ms)\n", took);
        EXPECT_EQ(reader.result, 0);
    }
    EXPECT_EQ(lib.z_close(reopened), false);
}

// The network serial servers run-wine-tests.sh names, in this order: ser2net (RFC 2217 and raw
// TCP; a device that does not exist; kickolduser; a banner), pyserial's RFC 2217 server class,
// socat, the first again over a link of 50 ms each way; then the fleet's host, first port and
// number of devices.
enum Server : std::size_t {
    kRfc2217,
    kRaw,
    kMissing,
    kKicking,
    kBanner,
    kPyserial,
    kSocat,
    kSlowRfc2217,
    kServers,
};

class Network : public testing::Test {
  protected:
    void SetUp() override {
        if (g_host.network.size() < kServers) {
            GTEST_SKIP() << "no network servers named on the command line";
        }
    }
    static const char* server(Server which) { return g_host.network[which]; }
};

// ZelvoCancel from another thread: the window ends with what it has and the port goes on. A
// network port's wait ends at once (its wake-up is a socket in the same WSAPoll); a COM port's
// synchronous read is cancelled where the driver cancels it (Wine 8's does not: the window then
// runs to its end and reports the cancel), never taken for the device gone.
TEST(Handles, CancelFromAnotherThread) {
    struct Reader {
        ZelvoPort* port;
        int32_t result = 1;
        double ended = 0;
        static DWORD WINAPI run(void* self) {
            auto* r = static_cast<Reader*>(self);
            char window[64];
            r->result = lib.z_read(r->port, window, sizeof window);
            r->ended = now_ms();
            return 0;
        }
    };
    std::vector<const char*> names = {"COM2"};
    const char* network = g_host.network.size() > kRaw ? g_host.network[kRaw] : nullptr;
    if (network != nullptr) {
        names.push_back(network);
    }
    for (const char* name : names) {
        SCOPED_TRACE(name);
        ZelvoPort* port = lib.z_open(name);
        EXPECT_TRUE(port != nullptr);
        if (port == nullptr) {
            continue;
        }
        const bool on_network = name == network;
        if (on_network) {
            EXPECT_EQ(lib.z_write(port, "SILENT\r\n", 8), 8);
        }
        Reader reader{port, 1, 0};
        HANDLE thread = CreateThread(nullptr, 0, Reader::run, &reader, 0, nullptr);
        Sleep(300);
        const double cancelled = now_ms();
        EXPECT_EQ(lib.z_cancel(port), true);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        const double took = reader.ended - cancelled;
        EXPECT_EQ(reader.result, 0);
        EXPECT_EQ(lib.z_last_read_end(port, nullptr), ZELVO_READ_CANCELLED);
        if (on_network) {
            EXPECT_TRUE(took < zelvo::tests::late_tolerance_ms(30))
                << "the network window ended at the cancel: " << static_cast<long long>(took);
        } else if (took > 100) {
            std::printf("note: this Windows did not cancel the COM read (%.0f ms)\n", took);
        }
        // Not remembered, and the port goes on: the device names what it got, the frame after
        // the cancel, whole and alone.
        EXPECT_EQ(lib.z_cancel(port), true);
        EXPECT_EQ(lib.z_write(port, "AFTER\r\n", 7), 7);
        char reply[64];
        const int32_t n = lib.z_read(port, reply, sizeof reply);
        EXPECT_EQ(std::string(reply, n > 0 ? n : 0), std::string("GOT 41465445520D0A\r\n"));
        EXPECT_EQ(lib.z_close(port), true);
        EXPECT_EQ(lib.z_cancel(port), false);
        Sleep(200);  // ser2net lets the device go
    }
    EXPECT_EQ(lib.z_cancel(nullptr), false);
}

// A network serial server (ser2net on the loopback address, in front of scripted devices)
// reached through Winsock, by name, with the same results as a local port.
TEST_F(Network, PortsByName) {
    for (const char* name : {server(kRfc2217), server(kRaw)}) {
        SCOPED_TRACE(name);
        const bool opened = lib.open(name);
        EXPECT_TRUE(opened);
        if (!opened) {
            std::printf("OpenCommPort(%s) failed, GetLastError %lu\n", name, GetLastError());
            continue;
        }
        EXPECT_EQ(timed_call(lib.get_ver).bytes, got(bytes_of({0xAA, 0xFA, 0xAA, 0x0D, 0x0A})));
        // A value of 0xFF reaches the device once and comes back in its reply once.
        EXPECT_EQ(timed_call([] { return lib.write_set("1234567", 0xFF, 1, "9"); }).bytes,
                  got(bytes_of({0xAA, 0xFA, 0x03, 1, 2, 3, 4, 5, 6, 7, 0xFF, 1, 9, 0x0D, 0x0A})));
        control("SILENT\r\n");
        Reply silent = read_reply();
        EXPECT_TRUE(silent.bytes.empty() && silent.ms >= kTotal - 20 && silent.ms < kTotal + kLate)
            << "a silent network window lasts 1324 ms: " << static_cast<long long>(silent.ms);
        control("CHUNKS\r\n");
        Reply chunks = read_reply();
        EXPECT_EQ(chunks.bytes, std::string("abcdef\r\n"));
        EXPECT_TRUE(chunks.ms >= 120 + kGap - 20 && chunks.ms < 120 + kGap + kLate)
            << "chunks end 100 ms after the last: " << static_cast<long long>(chunks.ms);
        ZelvoPort* second = lib.z_open(name);  // the server's exclusivity: refused or queued
        lib.z_close(second);
        EXPECT_EQ(lib.close(), true);
        Sleep(200);  // ser2net lets the device go
    }
}

// Names no server answers, or that say no port, are refused with the error Windows gives.
TEST_F(Network, NamesRefused) {
    const char* raw = server(kRaw);
    EXPECT_EQ(lib.open("rfc2217://127.0.0.1:1"), false);
    EXPECT_EQ(static_cast<long long>(GetLastError()), static_cast<long long>(WSAECONNREFUSED));
    EXPECT_EQ(lib.open("socket://127.0.0.1"), false);
    EXPECT_EQ(static_cast<long long>(GetLastError()), static_cast<long long>(ERROR_INVALID_NAME));
    // A port outside 1..65535 never wraps round to another server.
    for (const char* out_of_range : {"socket://127.0.0.1:99999", "rfc2217://127.0.0.1:0"}) {
        EXPECT_EQ(lib.open(out_of_range), false);
        EXPECT_EQ(static_cast<long long>(GetLastError()),
                  static_cast<long long>(ERROR_INVALID_NAME));
    }
    // The scheme in any case.
    std::string upper = std::string("SOCKET") + (std::strchr(raw, ':'));
    EXPECT_EQ(lib.open(upper.c_str()), true);
    EXPECT_EQ(lib.close(), true);
    // ?reconnect opens as the plain name does; an option there is none of is refused by name.
    const std::string reconnecting = std::string(raw) + "?reconnect";
    EXPECT_EQ(lib.open(reconnecting.c_str()), true);
    EXPECT_EQ(timed_call(lib.get_ver).bytes, got(bytes_of({0xAA, 0xFA, 0xAA, 0x0D, 0x0A})));
    EXPECT_EQ(lib.close(), true);
    const std::string unknown = std::string(raw) + "?timeout=5";
    EXPECT_EQ(lib.open(unknown.c_str()), false);
    EXPECT_EQ(static_cast<long long>(GetLastError()), static_cast<long long>(ERROR_INVALID_NAME));
    EXPECT_EQ(std::string(lib.error_text()),
              "cannot open " + unknown +
                  ": there is no option 'timeout=5' (the one option is ?reconnect)");
}

// Network serial servers as users configure them: ser2net's reasons for a busy port and a
// missing device, with the Windows error a local device would give.
TEST_F(Network, ServersRefuseWithTheirReason) {
    ZelvoPort* holder = lib.z_open(server(kRfc2217));
    EXPECT_TRUE(holder != nullptr);
    struct Refusal {
        const char* name;
        DWORD error;
        const char* said;
    };
    for (const Refusal& r : {Refusal{server(kRfc2217), ERROR_BUSY, "Port already in use"},
                             Refusal{server(kMissing), ERROR_FILE_NOT_FOUND,
                                     "Device open failure: Value or file not found"}}) {
        const std::string reason =
            std::string("cannot open ") + r.name + ": the server refused the port: " + r.said;
        int told = 0;
        for (int open = 0; open < 10; ++open) {
            SetLastError(0);
            const bool opened = lib.z_open(r.name) != nullptr;
            told += !opened && GetLastError() == r.error && lib.z_error_text(nullptr) == reason;
            SetLastError(0);
            const bool classic = lib.open(r.name);
            told += !classic && GetLastError() == r.error && lib.error_text() == reason;
        }
        EXPECT_TRUE(told == 20) << "the server's reason on every refused open: " << r.said << ": "
                                << told << " of 20; last: " << lib.error_text();
    }
    lib.z_close(holder);
}

// A client kicked off for a new one is not told the device's words.
TEST_F(Network, KickedOffClientIsToldTheConnectionsReason) {
    const std::string version_reply = got(bytes_of({0xAA, 0xFA, 0xAA, 0x0D, 0x0A}));
    ZelvoPort* old_user = lib.z_open(server(kKicking));
    char buffer[64];
    EXPECT_TRUE(old_user != nullptr);
    EXPECT_EQ(lib.z_get_ver(old_user, buffer, sizeof buffer),
              static_cast<int>(version_reply.size()));
    ZelvoPort* new_user = lib.z_open(server(kKicking));
    EXPECT_TRUE(new_user != nullptr);
    int32_t result = 0;
    for (int call = 0; call < 3 && result >= 0; ++call) {
        result = lib.z_get_ver(old_user, buffer, sizeof buffer);
    }
    EXPECT_EQ(result, ZELVO_DEVICE_GONE);
    const std::string text = lib.z_error_text(old_user);
    EXPECT_TRUE(text.rfind("the device went away during a ", 0) == 0 &&
                text.find("server") == std::string::npos && text.find("GOT") == std::string::npos)
        << "the reason is the connection's, never the device's words: " << text;
    EXPECT_EQ(lib.z_get_ver(new_user, buffer, sizeof buffer),
              static_cast<int>(version_reply.size()));
    lib.z_close(old_user);
    lib.z_close(new_user);
}

// A server's banner is never taken for a reply.
TEST_F(Network, BannerIsNeverAReply) {
    const std::string version_reply = got(bytes_of({0xAA, 0xFA, 0xAA, 0x0D, 0x0A}));
    for (int round = 0; round < 3; ++round) {
        EXPECT_TRUE(lib.open(server(kBanner)));
        EXPECT_EQ(timed_call(lib.get_ver).bytes, version_reply);
        EXPECT_TRUE(lib.close());
    }
}

// Each server (ser2net both ways, pyserial's RFC 2217 server class, socat, a slow link) opened
// again at once after a close.
TEST_F(Network, EachServerOpensAgainAtOnce) {
    const std::string version_reply = got(bytes_of({0xAA, 0xFA, 0xAA, 0x0D, 0x0A}));
    char buffer[64];
    for (const char* name : {server(kRfc2217), server(kRaw), server(kPyserial), server(kSocat),
                             server(kSlowRfc2217)}) {
        SCOPED_TRACE(name);
        const int rounds = name == server(kSlowRfc2217) ? 3 : 10;
        int reopened = 0;
        for (int round = 0; round < rounds; ++round) {
            ZelvoPort* port = lib.z_open(name);
            reopened += port != nullptr && lib.z_get_ver(port, buffer, sizeof buffer) ==
                                               static_cast<int32_t>(version_reply.size());
            lib.z_close(port);
            reopened += lib.open(name) && timed_call(lib.get_ver).bytes == version_reply;
            lib.close();
        }
        EXPECT_TRUE(reopened == 2 * rounds) << "opened again at once after each close: " << reopened
                                            << " of " << 2 * rounds << "; " << lib.error_text();
    }
}

// A second process of this host holding a port (or a file, with no sharing), until ended.
struct HeldBySecondProcess {
    PROCESS_INFORMATION process{};
    bool held = false;

    HeldBySecondProcess(const char* mode, const char* name) {
        HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "ZelvoHostTestHeld");
        char self[MAX_PATH];
        GetModuleFileNameA(nullptr, self, sizeof self);
        std::string command = std::string("\"") + self + "\" " + mode + " " + name;
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &startup, &process)) {
            held = WaitForSingleObject(ready, 10000) == WAIT_OBJECT_0;
        }
        CloseHandle(ready);
    }
    ~HeldBySecondProcess() {
        if (process.hProcess != nullptr) {
            TerminateProcess(process.hProcess, 0);
            WaitForSingleObject(process.hProcess, 10000);
            CloseHandle(process.hProcess);
            CloseHandle(process.hThread);
        }
    }
};

// The child's side: holds the port or file, says so, and waits to be ended.
int hold_for_parent(const char* mode, const char* name) {
    bool held = false;
    if (std::strcmp(mode, "--hold-file") == 0) {
        held = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0,
                           nullptr) != INVALID_HANDLE_VALUE;
    } else {
        held = load("ZelvoDll.dll") && lib.z_open(name) != nullptr;
    }
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, "ZelvoHostTestHeld");
    if (held && ready != nullptr) {
        SetEvent(ready);
    }
    Sleep(INFINITE);
    return 0;
}

std::string system_text(DWORD error) {
    char text[256] = "";
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, text, sizeof text, nullptr);
    std::string out(text, n);
    while (!out.empty() && (out.back() == '\r' || out.back() == '\n' || out.back() == '.')) {
        out.pop_back();
    }
    return out;
}

// Why a port cannot be opened, in the library's words, as the Linux table says it: held by
// another program (Windows says "Access is denied", which reads like a permissions problem),
// and a name no port has, with the ports this machine has.
TEST(Handles, RefusalsSayWhatToDo) {
    char folder[MAX_PATH] = "";
    GetTempPathA(sizeof folder, folder);
    const std::string file = std::string(folder) + "zelvo-held.bin";
    struct Held {
        const char* mode;
        std::string name;
    };
    for (const Held& h : {Held{"--hold", "COM2"}, Held{"--hold-file", file}}) {
        HeldBySecondProcess holder(h.mode, h.name.c_str());
        EXPECT_TRUE(holder.held);
        SetLastError(0);
        ZelvoPort* port = lib.z_open(h.name.c_str());
        const DWORD error = GetLastError();
        if (port != nullptr) {
            // Wine's serial emulation does not keep a second process out of a held port.
            std::printf("note: this Windows let a second process open the held %s\n",
                        h.name.c_str());
            lib.z_close(port);
            continue;
        }
        EXPECT_TRUE(error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
            << "refused as held by another program: " << h.name << ": " << error;
        const std::string reason =
            "cannot open " + h.name + ": in use by another program (" + system_text(error) + ")";
        EXPECT_EQ(std::string(lib.z_error_text(nullptr)), reason);
        EXPECT_EQ(lib.open(h.name.c_str()), false);
        EXPECT_EQ(std::string(lib.error_text()), reason);
    }
    DeleteFileA(file.c_str());
    SetLastError(0);
    EXPECT_TRUE(lib.z_open("COM99") == nullptr);
    const DWORD error = GetLastError();
    const std::string text = lib.z_error_text(nullptr);
    const std::string start =
        "cannot open COM99: " + system_text(error) + "; this machine's serial ports: COM1, COM2";
    EXPECT_TRUE(text.rfind(start, 0) == 0) << "a missing port names the ports there are: " << text;
}

// The mapped COM ports, as the registry's SERIALCOMM map lists them.
TEST(Ports, Listed) {
    const int32_t needed = lib.z_list_ports(nullptr, 0);
    EXPECT_TRUE(needed > 1);
    std::string text(static_cast<std::size_t>(needed > 0 ? needed : 1), '?');
    EXPECT_EQ(lib.z_list_ports(text.data(), needed), needed);
    EXPECT_TRUE(text.find("COM1\t\t\t") == 0);
    EXPECT_TRUE(text.find("\nCOM2\t\t\t") != std::string::npos);
    char small = '?';
    EXPECT_EQ(lib.z_list_ports(&small, 1), needed);
    EXPECT_EQ(small, '?');
}

void ZELVO_CALL note_thread(void* context, int32_t, const uint8_t*, int32_t, int64_t) {
    *static_cast<DWORD*>(context) = GetCurrentThreadId();
}

// Two COM ports in one ZelvoExchangeAll take one window, each ending as it would alone.
TEST(Handles, ExchangeAllOnTwoPortsTakesOneWindow) {
    lib.close();  // COM1 from the classic API, if it still holds it, for a handle
    ZelvoPort* ports[2] = {lib.z_open("COM1"), lib.z_open("COM2")};
    EXPECT_TRUE(ports[0] != nullptr && ports[1] != nullptr);
    if (ports[0] != nullptr && ports[1] != nullptr) {
        const void* frames[2] = {"SILENT\r\n", "CHUNKS\r\n"};
        const int32_t lengths[2] = {8, 8};
        char first[64], second[64];
        void* buffers[2] = {first, second};
        const int32_t capacities[2] = {64, 64};
        int32_t results[2] = {-9, -9};
        const double start = now_ms();
        EXPECT_EQ(lib.z_exchange_all(ports, frames, lengths, buffers, capacities, results, 2), 0);
        const double took = now_ms() - start;
        EXPECT_EQ(results[0], 0);
        EXPECT_EQ(results[1], 8);
        EXPECT_EQ(std::string(second, 8), std::string("abcdef\r\n"));
        EXPECT_EQ(lib.z_last_read_end(ports[0], nullptr), ZELVO_READ_TIMEOUT);
        EXPECT_EQ(lib.z_last_read_end(ports[1], nullptr), ZELVO_READ_GAP);
        // Alone, one after the other, they would take 1324 + 220 ms.
        EXPECT_TRUE(took >= kTotal - 20 && took < kTotal + 200)
            << "one window for both: " << static_cast<long long>(took);
        // One port's window runs on this thread, the other's beside it on a thread the library
        // keeps: the same thread call after call, not a new one per port per call.
        DWORD seen[3][2] = {};
        for (auto& threads : seen) {
            lib.z_set_trace(ports[0], note_thread, &threads[0]);
            lib.z_set_trace(ports[1], note_thread, &threads[1]);
            const void* quick[2] = {"FINE\r\n", "FINE\r\n"};
            const int32_t quick_lengths[2] = {6, 6};
            EXPECT_EQ(
                lib.z_exchange_all(ports, quick, quick_lengths, buffers, capacities, results, 2),
                0);
        }
        DWORD kept = 0;
        bool one_kept_thread = true;
        for (const auto& threads : seen) {
            const DWORD other = threads[0] == GetCurrentThreadId() ? threads[1] : threads[0];
            one_kept_thread = one_kept_thread && other != 0 && other != GetCurrentThreadId() &&
                              (kept == 0 || other == kept);
            kept = other;
        }
        EXPECT_TRUE(one_kept_thread) << "the second window on one kept thread in every call";
        for (ZelvoPort* port : ports) {
            lib.z_set_trace(port, nullptr, nullptr);
        }
    }
    for (ZelvoPort* port : ports) {
        lib.z_close(port);
    }
}

// The median of values (which it sorts); 0 for none.
double median_of(std::vector<double>& values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A fleet of network devices from one ZelvoExchangeAll: every reply exact in every round, and a
// round on all of them close to one device's round alone (their windows share one wait; no
// thread per port).
TEST_F(Network, FleetRound) {
    if (g_host.network.size() < kServers + 3) {
        GTEST_SKIP() << "no fleet named on the command line";
    }
    const char* host = g_host.network[kServers];
    const int first_port = std::atoi(g_host.network[kServers + 1]);
    const int count = std::atoi(g_host.network[kServers + 2]);
    FleetRound fleet;
    for (int i = 0; i < count; ++i) {
        const std::string name =
            "socket://" + std::string(host) + ":" + std::to_string(first_port + i);
        ZelvoPort* port = lib.z_open(name.c_str());
        EXPECT_TRUE(port != nullptr) << "fleet port opens: " << name.c_str();
        if (port == nullptr) {
            break;
        }
        fleet.add(port, fleet_reply(static_cast<unsigned>(i) + 1));
    }
    if (static_cast<int>(fleet.ports.size()) == count) {
        fleet.ready();
        std::vector<double> ratios;
        std::size_t exact = 0;
        constexpr int kRounds = 5;
        for (int round = 0; round < kRounds; ++round) {
            double start = now_ms();
            exact += fleet.ports.size() - fleet.round(lib.z_exchange_all).size();
            const double all = now_ms() - start;
            start = now_ms();
            fleet.round(lib.z_exchange_all, 1);  // one device's round alone
            ratios.push_back(all / (now_ms() - start));
        }
        EXPECT_EQ(static_cast<long long>(exact), static_cast<long long>(kRounds) * count);
        const double median = median_of(ratios);
        std::printf("  %d network ports: a round takes %.3f x one device's (median of %d)\n", count,
                    median, kRounds);
        EXPECT_TRUE(median > 0.97 && median < kFleetRatio)
            << "a fleet's round close to one device's: " << static_cast<long long>(median * 1000);
    }
    for (ZelvoPort* port : fleet.ports) {
        lib.z_close(port);
    }
}

// A host that frees the library while threads it kept for ZelvoExchangeAll are idle: the
// library stays loaded until they end (each holds it), then goes, and nothing of it runs after.
TEST(Unload, WithKeptThreads) {
    ZelvoPort* ports[2] = {lib.z_open("COM1"), lib.z_open("COM2")};
    EXPECT_TRUE(ports[0] != nullptr && ports[1] != nullptr);
    if (ports[0] == nullptr || ports[1] == nullptr) {
        return;
    }
    const void* frames[2] = {"FINE\r\n", "FINE\r\n"};
    const int32_t lengths[2] = {6, 6};
    char first[64], second[64];
    void* buffers[2] = {first, second};
    const int32_t capacities[2] = {64, 64};
    int32_t results[2] = {};
    EXPECT_EQ(lib.z_exchange_all(ports, frames, lengths, buffers, capacities, results, 2), 0);
    for (ZelvoPort* port : ports) {
        lib.z_close(port);
    }
    wchar_t path[MAX_PATH];
    EXPECT_TRUE(GetModuleFileNameW(lib.module, path, MAX_PATH) > 0);
    EXPECT_TRUE(FreeLibrary(lib.module));
    lib = Library{};
    EXPECT_TRUE(GetModuleHandleW(path) != nullptr) << "held by the idle thread after FreeLibrary";
    HMODULE left = GetModuleHandleW(path);
    for (int waited = 0; left != nullptr && waited < 100; ++waited) {
        Sleep(100);  // an idle thread ends after 2 s
        left = GetModuleHandleW(path);
    }
    EXPECT_TRUE(left == nullptr) << "unloaded once the kept thread ended";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strncmp(argv[1], "--hold", 6) == 0) {
        return hold_for_parent(argv[1], argv[2]);
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    testing::InitGoogleTest(&argc, argv);
    if (argc > 1) {
        g_host.dll = argv[1];
        g_host.network.assign(argv + 2, argv + argc);
    }
    testing::AddGlobalTestEnvironment(new LoadedDll);
    return RUN_ALL_TESTS();
}
