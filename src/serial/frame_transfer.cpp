// The classic frame exports: sending one frame of the host's own, reading one reply window, and
// how the latest window ended.
#include <cstdint>

#include "ZelvoDll.h"
#include "common/error_text.h"
#include "serial/default_port.h"
#include "serial/frame_scan.h"
#include "serial/reply_buffer.h"

using namespace zelvo;

// LastReadEnd casts ReadEnd straight to the exported codes, so renumbering one side alone stops
// the build here instead of giving hosts a wrong reason.
static_assert(static_cast<int32_t>(serial::ReadEnd::none) == ZELVO_READ_NONE);
static_assert(static_cast<int32_t>(serial::ReadEnd::full) == ZELVO_READ_FULL);
static_assert(static_cast<int32_t>(serial::ReadEnd::gap) == ZELVO_READ_GAP);
static_assert(static_cast<int32_t>(serial::ReadEnd::timeout) == ZELVO_READ_TIMEOUT);
static_assert(static_cast<int32_t>(serial::ReadEnd::device_gone) == ZELVO_READ_DEVICE_GONE);

extern "C" ZELVO_API int32_t ZELVO_CALL PortWrite(const char* frame) {
    const platform::Locked lock(serial::classic_mutex());
    serial::Port* port = serial::default_port();
    // With no port open, the frame is not looked at at all.
    if (port == nullptr) {
        return 0;
    }
    if (frame == nullptr) {
        classic_error_text().set("frame is null");
        return 0;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(frame);
    // The host passes no size, so the first CR LF sets the length and must end within the limit:
    // "AB\r\nCD\r\n" gives 4, and CD is not sent.
    const auto length = serial::host_frame_length(bytes, ZELVO_FRAME_MAX_LENGTH);
    if (!length) {
        classic_error_text().set("frame has no CR LF within its first %d bytes",
                                 ZELVO_FRAME_MAX_LENGTH);
        return 0;
    }
    // A frame found has at least its two terminator bytes, so a result of 0 means failure.
    return port->send(bytes, *length) ? static_cast<int32_t>(*length) : 0;
}

extern "C" ZELVO_API char* ZELVO_CALL PortRead(void) {
    const platform::Locked lock(serial::classic_mutex());
    // The lock is held until the read returns; with no port open, read_reply gets null.
    return serial::read_reply(serial::default_port());
}

extern "C" ZELVO_API int32_t ZELVO_CALL LastReadEnd(int32_t* system_error) {
    // One lock covers both values, so no other classic call can change the port between reading
    // its error and its end.
    const platform::Locked lock(serial::classic_mutex());
    const serial::Port* port = serial::default_port();
    if (system_error != nullptr) {
        *system_error = port != nullptr ? port->last_error() : 0;
    }
    return static_cast<int32_t>(port != nullptr ? port->last_end() : serial::ReadEnd::none);
}
