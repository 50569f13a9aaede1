// The classic frame exports: sending one frame of the host's own, reading one reply window.
#include <cstdint>

#include "ZelvoDll.h"
#include "api/call_texts.h"
#include "platform/hot_path.h"
#include "serial/default_port.h"
#include "serial/frame_scan.h"
#include "serial/reply_buffer.h"

using namespace zelvo;

extern "C" ZELVO_HOT_PATH ZELVO_API int32_t ZELVO_CALL PortWrite(const char* frame) {
    const platform::Locked lock(serial::classic_mutex());
    serial::Port* port = serial::default_port();
    // With no port open, the frame is not looked at at all.
    if (port == nullptr) {
        return 0;
    }
    if (frame == nullptr) {
        api::classic_error_text().set("frame is null");
        return 0;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(frame);
    const auto length = serial::host_frame_length(bytes, ZELVO_FRAME_MAX_LENGTH);
    if (!length) {
        api::classic_error_text().set("frame has no CR LF within its first %d bytes",
                                      ZELVO_FRAME_MAX_LENGTH);
        return 0;
    }
    return port->send(bytes, *length) == serial::Port::Sent::sent ? static_cast<int32_t>(*length)
                                                                  : 0;
}

extern "C" ZELVO_HOT_PATH ZELVO_API char* ZELVO_CALL PortRead(void) {
    const platform::Locked lock(serial::classic_mutex());
    return serial::read_reply(serial::default_port());
}
