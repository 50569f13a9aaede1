// A host's view: load the built library with dlopen and find every export by its plain name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>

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

TEST_F(HostLoading, EveryExportResolvesByPlainName) {
    for (const char* name :
         {"OpenCommPort",  "CloseCommPort", "PortWrite",   "PortRead",     "GetVer",
          "ReadSet",       "SetDefault",    "WriteSet",    "test",         "ReleaseReply",
          "ReplyLength",   "GetErrorText",  "LastReadEnd", "ZelvoOpen",    "ZelvoClose",
          "ZelvoWrite",    "ZelvoRead",     "ZelvoGetVer", "ZelvoReadSet", "ZelvoSetDefault",
          "ZelvoWriteSet", "ZelvoErrorText"}) {
        EXPECT_NE(dlsym(library_, name), nullptr) << name;
    }
}

TEST_F(HostLoading, InternalsStayHidden) {
    for (const char* name :
         {"_ZN5zelvo6serial13classic_mutexEv", "_ZN5zelvo6serial17host_frame_lengthEPKhm",
          "_ZN5zelvo8platform14open_transportEPKc",
          "_ZN5zelvo8platform10run_windowERNS0_12WindowSourceEPhm", "open_transport",
          "frame_length"}) {
        EXPECT_EQ(dlsym(library_, name), nullptr) << name;
    }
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
