// The handle API's port exports: open, close, write a frame of a given length, read a window
// into the caller's buffer, and the reason for a port's latest failure.
#include <cerrno>

#include "ZelvoDll.h"
#include "common/error_text.h"
#include "serial/frame_scan.h"
#include "serial/handle_table.h"
#include "serial/handle_transfer.h"
#include "serial/open_failure.h"

using namespace zelvo;

namespace {

// What ZelvoErrorText gives for a handle that names no open port.
constexpr char kNotAnOpenPort[] = "not an open port";

// ZelvoErrorText's copy of a port's text, per thread: it stays readable when another thread
// closes the port (and frees its text) right after.
thread_local ErrorText t_port_text;

}  // namespace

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
    ZelvoPort* token = serial::register_port(port);
    if (token == nullptr) {
        serial::describe_open_failure(open_error_text, port_name, "");
        serial::Port::close(port);
    }
    return token;
}

// Safe from any thread at any time: a call in progress on the port is ended first.
extern "C" ZELVO_API bool ZELVO_CALL ZelvoClose(ZelvoPort* handle) {
    return serial::close_registered(handle);
}

extern "C" ZELVO_API int32_t ZELVO_CALL ZelvoWrite(ZelvoPort* handle, const void* data,
                                                   int32_t length) {
    const serial::PortInUse in_use(handle);
    serial::Port* port = in_use.get();
    if (port == nullptr) {
        return 0;  // not an open port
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
    const serial::PortInUse in_use(handle);
    serial::Port* port = in_use.get();
    if (port == nullptr) {
        return ZELVO_REFUSED;  // not an open port
    }
    const platform::Locked lock(port->mutex());
    if (!serial::buffer_acceptable(*port, buffer, capacity)) {
        return ZELVO_REFUSED;
    }
    return serial::read_into(*port, buffer, capacity);
}

extern "C" ZELVO_API const char* ZELVO_CALL ZelvoErrorText(const ZelvoPort* handle) {
    if (handle == nullptr) {
        return open_error_text().text();
    }
    const serial::PortInUse in_use(handle);
    if (in_use.get() != nullptr) {
        in_use.get()->error_text().copy_to(t_port_text);
        return t_port_text.text();
    }
    const char* ended = serial::ended_call_text(handle);
    return ended != nullptr ? ended : kNotAnOpenPort;
}
