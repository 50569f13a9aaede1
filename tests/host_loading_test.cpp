// A host's view: load the built library with dlopen and find every export by its plain name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device_line.h"
#include "support/thread_sanitizer.h"

namespace zelvo::tests {
namespace {

class HostLoading : public ::testing::Test {
  protected:
    void SetUp() override {
        library_ = dlopen(ZELVO_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
    }
    void TearDown() override {
        if (library_ != nullptr) {
            dlclose(library_);
        }
    }
    template <typename F>
    F resolve(const char* name) {
        return reinterpret_cast<F>(dlsym(library_, name));
    }
    void* library_ = nullptr;
};

// The names come from the build's list of the export table; that nothing else is exported is
// checked on the library itself (check_exports.sh).
TEST_F(HostLoading, EveryExportResolvesByPlainName) {
    std::ifstream list(ZELVO_EXPORTED_NAMES);
    ASSERT_TRUE(list) << ZELVO_EXPORTED_NAMES;
    int count = 0;
    for (std::string name; list >> name; ++count) {
        EXPECT_NE(dlsym(library_, name.c_str()), nullptr) << name;
    }
    EXPECT_GT(count, 20);
}

TEST_F(HostLoading, CallsWorkThroughResolvedPointers) {
    const auto test_fn = resolve<int32_t (*)()>("test");
    const auto close_fn = resolve<bool (*)()>("CloseCommPort");
    const auto read_fn = resolve<char* (*)()>("PortRead");
    const auto length_fn = resolve<int32_t (*)(const char*)>("ReplyLength");
    const auto release_fn = resolve<void (*)(char*)>("ReleaseReply");
    const auto write_set_fn =
        resolve<char* (*)(const char*, std::uint8_t, int32_t, const char*)>("WriteSet");
    const auto error_fn = resolve<const char* (*)()>("GetErrorText");
    ASSERT_TRUE(test_fn && close_fn && read_fn && length_fn && release_fn && write_set_fn &&
                error_fn);
    EXPECT_EQ(test_fn(), 3);
    EXPECT_FALSE(close_fn());
    char* reply = read_fn();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(length_fn(reply), 0);
    release_fn(reply);
    release_fn(nullptr);
    EXPECT_EQ(length_fn(nullptr), 0);
    EXPECT_EQ(write_set_fn("12x4567", 0, 0, nullptr), nullptr);
    EXPECT_STREQ(error_fn(), "'x' is not a valid integer value");
}

std::size_t running_threads() {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

// A host that unloads the library after a call on more ports than one wait serves, while the
// thread that served the other wait waits for the next call: that thread ends with the library.
// Left waiting, it would wake when its idle time runs out, in code no longer mapped.
TEST_F(HostLoading, UnloadingEndsTheThreadsKeptForLaterCalls) {
    if (thread_sanitizer_counts_locks()) {
        GTEST_SKIP() << "ThreadSanitizer's deadlock detector follows at most 64 held locks; "
                        "unloading_with_kept_threads_tsan runs this with it off";
    }
    std::vector<std::unique_ptr<sim::DeviceLine>> devices;
    for (int i = 0; i < 160; ++i) {
        devices.push_back(std::make_unique<sim::DeviceLine>([](const sim::Bytes&) {
            return sim::Reply{{{sim::Micros{0}, sim::to_bytes("OK\r\n"), {}}}, false};
        }));
    }
    const std::size_t before = running_threads();
    using Port = void;
    const auto open_fn = resolve<Port* (*)(const char*)>("ZelvoOpen");
    const auto close_fn = resolve<bool (*)(Port*)>("ZelvoClose");
    const auto exchange_all_fn =
        resolve<int32_t (*)(Port* const*, const void* const*, const int32_t*, void* const*,
                            const int32_t*, int32_t*, int32_t)>("ZelvoExchangeAll");
    ASSERT_TRUE(open_fn && close_fn && exchange_all_fn);
    std::vector<Port*> ports;
    for (const auto& device : devices) {
        ports.push_back(open_fn(device->slave_path().c_str()));
        ASSERT_NE(ports.back(), nullptr);
    }
    const std::size_t n = ports.size();
    std::vector<const void*> frames(n, "Q\r\n");
    std::vector<int32_t> lengths(n, 3), capacities(n, 16), results(n, -1);
    std::vector<std::vector<char>> storage(n, std::vector<char>(16));
    std::vector<void*> buffers;
    for (auto& s : storage) {
        buffers.push_back(s.data());
    }
    ASSERT_EQ(exchange_all_fn(ports.data(), frames.data(), lengths.data(), buffers.data(),
                              capacities.data(), results.data(), static_cast<int32_t>(n)),
              0);
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(results[i], 4) << i;
        EXPECT_TRUE(close_fn(ports[i]));
    }
    EXPECT_GT(running_threads(), before) << "a thread waits for the next call";

    ASSERT_EQ(dlclose(library_), 0);
    library_ = nullptr;
    EXPECT_EQ(dlopen(ZELVO_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr) << "unloaded";
    // A joined thread can still be listed a moment after its join returned (under qemu-user
    // the emulator's own thread ends after it); a kept thread would stay for its 2 s idle time.
    const auto joined = std::chrono::steady_clock::now();
    while (running_threads() > before &&
           std::chrono::steady_clock::now() - joined < std::chrono::milliseconds(500)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(running_threads(), before) << "no thread of the library's is left";
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // past the idle time
}

}  // namespace
}  // namespace zelvo::tests
