/*
 * Checks a transfer's arguments and folds its outcome into one signed number, a byte count or a
 * ZELVO_ code. The checks put their reason in the port's error text and must pass before the
 * transfer, which does not test its arguments again.
 */
#include "serial/transfer_results.h"

#include "platform/hot_path.h"
#include "serial/frame_scan.h"
#include "transport/read_window.h"

namespace zelvo::serial {

ZELVO_HOT_PATH bool buffer_acceptable(Port& port, const void* buffer, std::int32_t capacity) {
    if (capacity < 0) {
        port.error_text().set("capacity %ld is below 0", static_cast<long>(capacity));
        return false;
    }
    // A null buffer with capacity 0 is accepted.
    if (buffer == nullptr && capacity > 0) {
        port.error_text().set("buffer is null but capacity is %ld", static_cast<long>(capacity));
        return false;
    }
    return true;
}

ZELVO_HOT_PATH std::optional<std::size_t> accepted_frame(Port& port, const void* data,
                                                         std::int32_t length) {
    if (length < 0 || (data == nullptr && length > 0)) {
        port.error_text().set("data and length %ld describe no frame", static_cast<long>(length));
        return std::nullopt;
    }
    // A length of 0 skips the scan, so it is refused below as having no CR LF, even when data is
    // null.
    const auto frame = length > 0 ? frame_length(static_cast<const std::uint8_t*>(data),
                                                 static_cast<std::size_t>(length))
                                  : std::nullopt;
    if (!frame) {
        port.error_text().set("no CR LF within the %ld bytes given", static_cast<long>(length));
    }
    return frame;
}

ZELVO_HOT_PATH std::int32_t send_frame(Port& port, const std::uint8_t* data, std::size_t size) {
    switch (port.send(data, size)) {
        case Port::Sent::sent:
            return static_cast<std::int32_t>(size);
        case Port::Sent::cancelled:
            return ZELVO_CANCELLED;
        case Port::Sent::gone:
            break;
    }
    return ZELVO_DEVICE_GONE;
}

ZELVO_HOT_PATH std::int32_t read_into(Port& port, void* buffer, std::int32_t capacity) {
    // Capacity 300 gives 300 and 5000 gives 1024; a negative one would turn into a huge unsigned
    // value and also give 1024, whatever the buffer holds.
    const std::size_t limit = static_cast<std::size_t>(capacity) < transport::kWindowCapacity
                                  ? static_cast<std::size_t>(capacity)
                                  : transport::kWindowCapacity;
    const std::size_t received = port.read(static_cast<std::uint8_t*>(buffer), limit);
    // Bytes that arrived before the device went are still returned as a count; an empty window on
    // a port that is not gone returns 0.
    if (received == 0 && port.gone()) {
        return ZELVO_DEVICE_GONE;
    }
    return static_cast<std::int32_t>(received);
}

}  // namespace zelvo::serial
