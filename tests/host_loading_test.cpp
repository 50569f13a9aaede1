// A host's view: load the built library with dlopen and find every export by its plain name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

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

}  // namespace
}  // namespace zelvo::tests
