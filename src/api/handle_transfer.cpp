// The handle API's frame exports: a frame of a given length written, one window read into the
// caller's buffer.
#include "ZelvoDll.h"
#include "api/port_call.h"
#include "serial/frame_scan.h"
#include "serial/transfer_results.h"

using namespace zelvo;

extern "C" ZELVO_API int32_t ZELVO_CALL ZelvoWrite(ZelvoPort* handle, const void* data,
                                                   int32_t length) {
    return api::on_port(handle, ZELVO_REFUSED, [&](serial::Port& port) -> int32_t {
        if (length < 0 || (data == nullptr && length > 0)) {
            port.error_text().set("data and length %ld describe no frame",
                                  static_cast<long>(length));
            return ZELVO_REFUSED;
        }
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        const auto frame = length > 0
                               ? serial::frame_length(bytes, static_cast<std::size_t>(length))
                               : std::nullopt;
        if (!frame) {
            port.error_text().set("no CR LF within the %ld bytes given", static_cast<long>(length));
            return ZELVO_REFUSED;
        }
        return serial::send_frame(port, bytes, *frame);
    });
}

extern "C" ZELVO_API int32_t ZELVO_CALL ZelvoRead(ZelvoPort* handle, void* buffer,
                                                  int32_t capacity) {
    return api::on_port(handle, ZELVO_REFUSED, [&](serial::Port& port) -> int32_t {
        if (!serial::buffer_acceptable(port, buffer, capacity)) {
            return ZELVO_REFUSED;
        }
        return serial::read_into(port, buffer, capacity);
    });
}
