// The handle API's frame exports: a frame of a given length written, one window read into the
// caller's buffer.
#include "ZelvoDll.h"
#include "api/port_call.h"
#include "platform/hot_path.h"
#include "serial/transfer_results.h"

using namespace zelvo;

extern "C" ZELVO_HOT_PATH ZELVO_API int32_t ZELVO_CALL ZelvoWrite(ZelvoPort* handle,
                                                                  const void* data,
                                                                  int32_t length) {
    return api::on_port(handle, ZELVO_REFUSED, [&](serial::Port& port) -> int32_t {
        const auto frame = serial::accepted_frame(port, data, length);
        return frame ? serial::send_frame(port, static_cast<const std::uint8_t*>(data), *frame)
                     : ZELVO_REFUSED;
    });
}

extern "C" ZELVO_HOT_PATH ZELVO_API int32_t ZELVO_CALL ZelvoRead(ZelvoPort* handle, void* buffer,
                                                                 int32_t capacity) {
    return api::on_port(handle, ZELVO_REFUSED, [&](serial::Port& port) -> int32_t {
        if (!serial::buffer_acceptable(port, buffer, capacity)) {
            return ZELVO_REFUSED;
        }
        return serial::read_into(port, buffer, capacity);
    });
}
