// Shared fixture: a pseudo-terminal device the library opens as its port, and reply ownership.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "ZelvoDll.h"
#include "device_line.h"
#include "support/time_slack.h"

namespace zelvo::tests {

using sim::Bytes;
using sim::Clock;
using Millis = std::chrono::duration<double, std::milli>;

// Owns a reply buffer and gives it back to the library.
class OwnedReply {
  public:
    explicit OwnedReply(char* reply) : reply_(reply) {}
    ~OwnedReply() { ReleaseReply(reply_); }
    OwnedReply(const OwnedReply&) = delete;
    OwnedReply& operator=(const OwnedReply&) = delete;

    char* get() const { return reply_; }
    int32_t length() const { return ReplyLength(reply_); }
    Bytes bytes() const {
        const auto* p = reinterpret_cast<const std::uint8_t*>(reply_);
        return Bytes(p, p + length());
    }
    std::string text() const { return std::string(reply_, static_cast<std::size_t>(length())); }
    // Every byte after the received ones, to the buffer's end, is zero.
    bool zero_after_data() const {
        for (int i = length(); i < ZELVO_REPLY_BUFFER_SIZE; ++i) {
            if (reply_[i] != 0) {
                return false;
            }
        }
        return true;
    }

  private:
    char* reply_;
};

// How many descriptors this process has open (among the first 1024).
inline int open_descriptor_count() {
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        count += ::fcntl(fd, F_GETFD) != -1 ? 1 : 0;
    }
    return count;
}

// Runs f and reports how long it took.
template <typename F>
Millis timed(F&& f) {
    const auto start = Clock::now();
    f();
    return Clock::now() - start;
}

inline Bytes frame_of(std::initializer_list<int> values) {
    Bytes bytes;
    for (int v : values) {
        bytes.push_back(static_cast<std::uint8_t>(v));
    }
    return bytes;
}

// A device on a fresh pseudo-terminal, opened by the library before each test.
class DeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        device_ = std::make_unique<sim::DeviceLine>();
        ASSERT_TRUE(OpenCommPort(device_->slave_path().c_str())) << device_->slave_path();
    }
    void TearDown() override {
        CloseCommPort();
        device_.reset();
    }

    // Replies to every frame with `reply`, split into chunks as given.
    void answer_with(std::vector<sim::Chunk> chunks) {
        device_->set_responder([chunks](const Bytes&) { return sim::Reply{chunks, false}; });
    }

    // The bytes that reached the device, after a marker frame proves the line has been read up
    // to this point.
    Bytes line_bytes_then_marker() {
        static const char kMarker[] = "#MARK\r\n";
        EXPECT_EQ(PortWrite(kMarker), 7);
        for (int i = 0; i < 200; ++i) {
            Bytes got = device_->received();
            if (got.size() >= 7 && std::equal(got.end() - 7, got.end(), kMarker)) {
                got.resize(got.size() - 7);
                return got;
            }
            device_->wait_for_received(got.size() + 1, std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "marker frame never arrived";
        return device_->received();
    }

    std::unique_ptr<sim::DeviceLine> device_;
};

}  // namespace zelvo::tests
