// Sending one frame and reading one reply window.
#include <cstdint>

#include "ZelvoDll.h"
#include "common/error_text.h"
#include "platform/line_constants.h"
#include "serial/frame_scan.h"
#include "serial/port_state.h"
#include "serial/reply_buffer.h"

using namespace zelvo;

namespace {

// A read call that fails is tried again, but a device that has gone away fails every time:
// a few attempts, then the window returns what it has.
constexpr int kReadAttempts = 3;

static_assert(platform::kWindowCapacity == ZELVO_REPLY_MAX_LENGTH);
static_assert(platform::kWindowCapacity + ZELVO_REPLY_MAX_LENGTH <= serial::kReplyBufferSize,
              "received data must be followed by zero bytes");

}  // namespace

extern "C" ZELVO_API int32_t ZELVO_CALL PortWrite(const char* frame) {
    if (frame == nullptr) {
        set_error_text("frame is null");
        return 0;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(frame);
    const auto length = serial::frame_length(bytes, ZELVO_FRAME_MAX_LENGTH);
    if (!length) {
        set_error_text("frame has no CR LF within its first %d bytes", ZELVO_FRAME_MAX_LENGTH);
        return 0;
    }
    if (!serial::port_is_open()) {
        return 0;
    }
    if (!platform::write_all(serial::current_port(), bytes, *length)) {
        return 0;
    }
    return static_cast<int32_t>(*length);
}

extern "C" ZELVO_API char* ZELVO_CALL PortRead(void) {
    char* reply = serial::allocate_reply();
    if (reply == nullptr || !serial::port_is_open()) {
        return reply;
    }
    auto* data = reinterpret_cast<std::uint8_t*>(reply);
    std::size_t received = 0;
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        const platform::WindowResult window =
            platform::read_window(serial::current_port(), data, platform::kWindowCapacity);
        received = window.received;
        // Retry only a failure that delivered nothing; bytes that arrived before a fault are kept.
        if (!window.failed || received > 0) {
            break;
        }
    }
    serial::set_reply_length(reply, received);
    return reply;
}
