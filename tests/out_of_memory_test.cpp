// A host whose C runtime runs out of memory. The library allocates its arrays and objects with
// calloc, grows its lists with realloc, and maps the chunks its ports' objects are packed in with
// mmap; this host's own calloc, realloc and mmap, which the library binds to like any libc user,
// fail while armed: every allocation at once, or (as SQLite tests its allocator) only the Nth
// counted from the arming, or the Nth and every one after it, for N = 1, 2, ... until a call
// needs fewer. (A port's objects take a chunk's room without a call to the system once the
// chunk is there, as they would with any host.) A call that cannot get memory before it sends
// anything answers the one documented way: ZELVO_REFUSED (NULL from an open) with errno ENOMEM,
// nothing sent, no port touched; once its frames are out, every reply still arrives.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ZelvoDll.h"
#include "device_line.h"
#include "support/device_test.h"
#include "support/echo_connections.h"

extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* memory, std::size_t size);

namespace {

std::atomic<bool> g_out_of_memory{false};

// The Nth-allocation failure: the allocations counted since the arming, which one fails, and
// whether every one after it fails too.
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
std::atomic<long> g_fail_at{0};
std::atomic<bool> g_fail_after{false};

bool this_allocation_fails() {
    if (g_out_of_memory) {
        return true;
    }
    if (!g_counting) {
        return false;
    }
    const long n = ++g_allocations;
    return n == g_fail_at || (g_fail_after && n > g_fail_at);
}

// The Nth allocation from now fails (and, with after, every one past it) while one lives.
class NthAllocationFails {
  public:
    NthAllocationFails(long n, bool after) {
        g_allocations = 0;
        g_fail_at = n;
        g_fail_after = after;
        g_counting = true;
    }
    ~NthAllocationFails() { g_counting = false; }
    NthAllocationFails(const NthAllocationFails&) = delete;
    NthAllocationFails& operator=(const NthAllocationFails&) = delete;
    // Whether the call made under it reached the failing allocation.
    static bool reached() { return g_allocations >= g_fail_at; }
};

// Memory runs out for the calls made while one lives.
class OutOfMemory {
  public:
    OutOfMemory() { g_out_of_memory = true; }
    ~OutOfMemory() { g_out_of_memory = false; }
    OutOfMemory(const OutOfMemory&) = delete;
    OutOfMemory& operator=(const OutOfMemory&) = delete;
};

}  // namespace

extern "C" void* calloc(std::size_t count, std::size_t size) {
    if (this_allocation_fails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* memory, std::size_t size) {
    if (this_allocation_fails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(memory, size);
}

// glibc's own allocator maps its memory by its internal name, so only callers by this one (the
// library among them) see it fail.
extern "C" void* mmap(void* address, std::size_t length, int protection, int flags, int fd,
                      off_t offset) {
    if (this_allocation_fails()) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    using Map = void* (*)(void*, std::size_t, int, int, int, off_t);
    static const auto real = reinterpret_cast<Map>(::dlsym(RTLD_NEXT, "mmap"));
    return real(address, length, protection, flags, fd, offset);
}

namespace zelvo::tests {
namespace {

constexpr auto kQuiet = std::chrono::milliseconds(300);

// A device that answers every frame.
sim::Reply answer(const sim::Bytes&) {
    return sim::Reply{{sim::Chunk{{}, sim::to_bytes("ZELVO\r\n"), {}}}};
}

TEST(OutOfMemory, AnOpenFailsWithEnomemAndTheDeviceOpensAgainAtOnce) {
    sim::DeviceLine device(answer);
    const char* name = device.slave_path().c_str();
    {
        const OutOfMemory none;
        errno = 0;
        EXPECT_EQ(ZelvoOpen(name), nullptr);
        EXPECT_EQ(errno, ENOMEM);
        errno = 0;
        EXPECT_FALSE(OpenCommPort(name));
        EXPECT_EQ(errno, ENOMEM);
    }
    // Nothing was left holding the device: it opens, and answers, at once.
    ZelvoPort* port = ZelvoOpen(name);
    ASSERT_NE(port, nullptr) << ZelvoErrorText(nullptr);
    char reply[64];
    EXPECT_GT(ZelvoGetVer(port, reply, sizeof reply), 0);
    EXPECT_TRUE(ZelvoClose(port));
}

TEST(OutOfMemory, ExchangeAllIsRefusedWithEnomemBeforeAnythingIsSent) {
    sim::DeviceLine first(answer);
    sim::DeviceLine second(answer);
    ZelvoPort* ports[] = {ZelvoOpen(first.slave_path().c_str()),
                          ZelvoOpen(second.slave_path().c_str())};
    ASSERT_NE(ports[0], nullptr);
    ASSERT_NE(ports[1], nullptr);
    static const char kFrame[] = "\xAA\xFA\xAA\r\n";
    const void* frames[] = {kFrame, kFrame};
    const int32_t lengths[] = {5, 5};
    char replies[2][64];
    void* buffers[] = {replies[0], replies[1]};
    const int32_t capacities[] = {64, 64};
    int32_t results[] = {77, 77};
    {
        const OutOfMemory none;
        errno = 0;
        EXPECT_EQ(ZelvoExchangeAll(ports, frames, lengths, buffers, capacities, results, 2),
                  ZELVO_REFUSED);
        EXPECT_EQ(errno, ENOMEM);
    }
    EXPECT_EQ(results[0], 77);
    EXPECT_EQ(results[1], 77);
    EXPECT_FALSE(first.wait_for_received(1, kQuiet)) << "a frame went out";
    EXPECT_FALSE(second.wait_for_received(1, kQuiet)) << "a frame went out";
    // The ports were not touched: the same call goes through once memory is there.
    ASSERT_EQ(ZelvoExchangeAll(ports, frames, lengths, buffers, capacities, results, 2), 0);
    EXPECT_GT(results[0], 0);
    EXPECT_GT(results[1], 0);
    EXPECT_TRUE(ZelvoClose(ports[0]));
    EXPECT_TRUE(ZelvoClose(ports[1]));
}

// More network ports than one wait takes (so the call spreads them over two, each on a thread,
// with a wake-up for the call) and a pseudo-terminal: each allocation the call makes fails in
// turn, alone or with all after it. Each call is refused whole (nothing sent, no result written)
// or brings every port its own reply; the ports answer the next call either way, and no
// descriptor is left behind but a wake-up a port keeps.
TEST(OutOfMemory, EveryAllocationOfExchangeAllFailingInTurnLosesNoReply) {
    constexpr int kNetworkPorts = 130;
    constexpr int kPorts = kNetworkPorts + 1;
    EchoConnections server;
    sim::DeviceLine device([](const sim::Bytes& frame) {
        return sim::Reply{{sim::Chunk{{}, frame, {}}}};  // the frame back
    });
    std::vector<ZelvoPort*> ports;
    const auto open_all = [&] {
        for (int i = 0; i < kPorts; ++i) {
            ports.push_back(
                ZelvoOpen(i < kNetworkPorts ? server.name().c_str() : device.slave_path().c_str()));
            ASSERT_NE(ports.back(), nullptr) << ZelvoErrorText(nullptr);
        }
    };
    const auto close_all = [&] {
        for (ZelvoPort* port : ports) {
            EXPECT_TRUE(ZelvoClose(port));
        }
        ports.clear();
    };
    open_all();

    int round = 0;
    std::vector<std::string> frames(kPorts);
    std::vector<const void*> frame_pointers(kPorts);
    std::vector<int32_t> lengths(kPorts);
    std::vector<std::vector<char>> replies(kPorts, std::vector<char>(64));
    std::vector<void*> buffers(kPorts);
    const std::vector<int32_t> capacities(kPorts, 64);
    std::vector<int32_t> results(kPorts);
    const auto prepare = [&] {
        ++round;
        for (int i = 0; i < kPorts; ++i) {
            frames[i] = std::to_string(round) + " " + std::to_string(i) + "\r\n";
            frame_pointers[i] = frames[i].data();
            lengths[i] = static_cast<int32_t>(frames[i].size());
            buffers[i] = replies[i].data();
            results[i] = 77;
        }
    };
    const auto exchange = [&] {
        return ZelvoExchangeAll(ports.data(), frame_pointers.data(), lengths.data(), buffers.data(),
                                capacities.data(), results.data(), kPorts);
    };
    const auto every_reply_is_its_own = [&] {
        for (int i = 0; i < kPorts; ++i) {
            ASSERT_EQ(results[i], lengths[i]) << "port " << i;
            EXPECT_EQ(std::string(replies[i].data(), static_cast<std::size_t>(results[i])),
                      frames[i])
                << "port " << i;
        }
    };
    prepare();
    ASSERT_EQ(exchange(), 0);  // the kept waits and the threads are made once, outside the test
    every_reply_is_its_own();
    const int descriptors = open_descriptor_count();

    // Warm: the ports' kept waits and the call's threads are there from the call before. Cold:
    // the ports were opened just before, so the call makes their waits. Cold with every
    // allocation after the Nth failing reads a wait's windows one after another once its frames
    // are out (6.6 s a call): that case stops at its first call that is not refused.
    for (const auto& [after, cold] : {std::pair{false, false}, std::pair{true, false},
                                      std::pair{false, true}, std::pair{true, true}}) {
        long n = 1;
        for (bool reached = true; reached; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + (after ? " and after" : " alone") +
                         (cold ? ", ports just opened" : ""));
            if (cold) {
                close_all();
                open_all();
            }
            prepare();
            const std::size_t sent_before = server.frames_received() + device.frames().size();
            int32_t status = 0;
            int error = 0;
            {
                const NthAllocationFails failing(n, after);
                errno = 0;
                status = exchange();
                error = errno;
                reached = NthAllocationFails::reached();
            }
            if (status == ZELVO_REFUSED) {
                EXPECT_EQ(error, ENOMEM);
                for (int i = 0; i < kPorts; ++i) {
                    EXPECT_EQ(results[i], 77) << "a result was written; port " << i;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                EXPECT_EQ(server.frames_received() + device.frames().size(), sent_before)
                    << "a refused call sent a frame";
            } else {
                ASSERT_EQ(status, 0);
                every_reply_is_its_own();
                reached = reached && !(cold && after);
            }
            prepare();  // and the ports go on
            ASSERT_EQ(exchange(), 0);
            every_reply_is_its_own();
            // A window read alone takes a wake-up its port keeps: at most one a port more.
            EXPECT_LE(open_descriptor_count(), descriptors + kPorts);
            ASSERT_LT(n, 10000) << "the call never stopped allocating";
        }
    }
    close_all();
}

TEST(OutOfMemory, ListPortsIsRefusedWithEnomem) {
    const OutOfMemory none;
    char list[4096];
    errno = 0;
    EXPECT_EQ(ZelvoListPorts(list, sizeof list), ZELVO_REFUSED);
    EXPECT_EQ(errno, ENOMEM);
}

}  // namespace
}  // namespace zelvo::tests
