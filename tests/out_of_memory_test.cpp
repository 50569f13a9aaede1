// A host whose C runtime runs out of memory. The library allocates its arrays and objects with
// calloc and grows its lists with realloc; this host's own calloc and realloc, which the library
// binds to like any libc user, fail while armed. A call that cannot get memory before it sends
// anything answers the one documented way: ZELVO_REFUSED (NULL from an open) with errno ENOMEM,
// nothing sent, no port touched.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "ZelvoDll.h"
#include "device_line.h"

extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* memory, std::size_t size);

namespace {

std::atomic<bool> g_out_of_memory{false};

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
    if (g_out_of_memory) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* memory, std::size_t size) {
    if (g_out_of_memory) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(memory, size);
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

TEST(OutOfMemory, ListPortsIsRefusedWithEnomem) {
    const OutOfMemory none;
    char list[4096];
    errno = 0;
    EXPECT_EQ(ZelvoListPorts(list, sizeof list), ZELVO_REFUSED);
    EXPECT_EQ(errno, ENOMEM);
}

}  // namespace
}  // namespace zelvo::tests
