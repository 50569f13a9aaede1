// A host that wraps the library defines functions of its own named PortWrite and PortRead. The
// library's commands must still reach the library's own transfer code, never the host's.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ZelvoDll.h"
#include "device_line.h"
#include "device_model.h"

namespace {
int g_host_write_calls = 0;
int g_host_read_calls = 0;
}  // namespace

// The host's own functions, with the library's names: a typical logging wrapper would forward,
// these only count and return nothing, so a command that called them would come back empty.
extern "C" int32_t PortWrite(const char*) {
    ++g_host_write_calls;
    return 0;
}
extern "C" char* PortRead(void) {
    ++g_host_read_calls;
    return nullptr;
}

namespace {

TEST(SymbolCapture, CommandsBindToTheLibrarysOwnTransfer) {
    auto model = std::make_shared<zelvo::sim::DeviceModel>();
    zelvo::sim::DeviceLine device([model](const zelvo::sim::Bytes& frame) {
        return zelvo::sim::Reply{{{zelvo::sim::Micros{0}, model->answer(frame), {}}}, false};
    });
    ASSERT_TRUE(OpenCommPort(device.slave_path().c_str()));
    char* version = GetVer();
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(std::string(version, static_cast<std::size_t>(ReplyLength(version))),
              std::string(zelvo::sim::kVersionText) + "\r\n");
    ReleaseReply(version);
    char* written = WriteSet("1234567", 5, 3, "890");
    ASSERT_NE(written, nullptr);
    EXPECT_STREQ(written, "OK\r\n");
    ReleaseReply(written);
    EXPECT_EQ(g_host_write_calls, 0);
    EXPECT_EQ(g_host_read_calls, 0);
    EXPECT_TRUE(CloseCommPort());
}

}  // namespace
