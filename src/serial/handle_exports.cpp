// The handle API's port exports: open, close, write a frame of a given length, read a window
// into the caller's buffer, and the reason for a port's latest failure.
#include <cerrno>

#include "ZelvoDll.h"
#include "common/error_text.h"
#include "serial/frame_scan.h"
#include "serial/handle_transfer.h"
#include "serial/open_failure.h"

using namespace zelvo;
using serial::port_of;

extern "C" ZELVO_API ZelvoPort* ZELVO_CALL ZelvoOpen(const char* port_name) {
    if (port_name == nullptr) {
        open_error_text().set("port name is null");
        errno = EINVAL;
        return nullptr;
    }
    serial::Port* port = serial::Port::open(port_name);
    if (port == nullptr) {
        serial::describe_open_failure(open_error_text, port_name, "");
        return nullptr;
    }
    if (!port->configure()) {
        serial::describe_open_failure(open_error_text, port_name,
                                      "the line settings were refused: ");
        serial::Port::close(port);
        return nullptr;
    }
    return reinterpret_cast<ZelvoPort*>(port);
}

extern "C" ZELVO_API bool ZELVO_CALL ZelvoClose(ZelvoPort* handle) {
    serial::Port* port = port_of(handle);
    if (port == nullptr) {
        return false;
    }
    port->mutex().lock();  // waits for a call still running on the port
    port->mutex().unlock();
    serial::Port::close(port);
    return true;
}

extern "C" ZELVO_API int32_t ZELVO_CALL ZelvoWrite(ZelvoPort* handle, const void* data,
                                                   int32_t length) {
    serial::Port* port = port_of(handle);
    if (port == nullptr) {
        return 0;
    }
    const platform::Locked lock(port->mutex());
    if (length < 0 || (data == nullptr && length > 0)) {
        port->error_text().set("data and length %ld describe no frame", static_cast<long>(length));
        return 0;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const auto frame =
        length > 0 ? serial::frame_length(bytes, static_cast<std::size_t>(length)) : std::nullopt;
    if (!frame) {
        port->error_text().set("no CR LF within the %ld bytes given", static_cast<long>(length));
        return 0;
    }
    return serial::send_frame(*port, bytes, *frame);
}

extern "C" ZELVO_API int32_t ZELVO_CALL ZelvoRead(ZelvoPort* handle, void* buffer,
                                                  int32_t capacity) {
    serial::Port* port = port_of(handle);
    if (port == nullptr) {
        return ZELVO_REFUSED;
    }
    const platform::Locked lock(port->mutex());
    if (!serial::buffer_acceptable(*port, buffer, capacity)) {
        return ZELVO_REFUSED;
    }
    return serial::read_into(*port, buffer, capacity);
}

extern "C" ZELVO_API const char* ZELVO_CALL ZelvoErrorText(const ZelvoPort* handle) {
    const serial::Port* port = port_of(handle);
    return port == nullptr ? open_error_text().text() : port->error_text().text();
}
