// The device's four commands on a port handle, each one exchange under the port's lock: send
// the command frame, then read one window into the caller's buffer.
#include "ZelvoDll.h"
#include "api/port_call.h"
#include "commands/command_frame.h"
#include "serial/transfer_results.h"

using namespace zelvo;

namespace {

int32_t exchange(ZelvoPort* handle, const commands::BuildResult& built, void* buffer,
                 int32_t capacity) {
    return api::on_port(handle, ZELVO_REFUSED, [&](serial::Port& port) -> int32_t {
        if (!serial::buffer_acceptable(port, buffer, capacity)) {
            return ZELVO_REFUSED;
        }
        if (const auto* refused = std::get_if<commands::Refusal>(&built)) {
            port.error_text().set("%s", refused->text);
            return ZELVO_REFUSED;
        }
        const auto& frame = *std::get_if<commands::Frame>(&built);
        const int32_t sent = serial::send_frame(port, frame.bytes.data(), frame.size);
        if (sent < 0) {
            return sent;  // gone or cancelled: nothing read
        }
        return serial::read_into(port, buffer, capacity);
    });
}

}  // namespace

extern "C" ZELVO_API int32_t ZELVO_CALL ZelvoGetVer(ZelvoPort* port, void* buffer,
                                                    int32_t capacity) {
    return exchange(port, commands::command_frame(commands::kGetVersionCode), buffer, capacity);
}

extern "C" ZELVO_API int32_t ZELVO_CALL ZelvoReadSet(ZelvoPort* port, void* buffer,
                                                     int32_t capacity) {
    return exchange(port, commands::command_frame(commands::kReadSettingsCode), buffer, capacity);
}

extern "C" ZELVO_API int32_t ZELVO_CALL ZelvoSetDefault(ZelvoPort* port, void* buffer,
                                                        int32_t capacity) {
    return exchange(port, commands::command_frame(commands::kSetDefaultCode), buffer, capacity);
}

extern "C" ZELVO_API int32_t ZELVO_CALL ZelvoWriteSet(ZelvoPort* port, const char* fixed_digits,
                                                      uint8_t value, int32_t count,
                                                      const char* digits, void* buffer,
                                                      int32_t capacity) {
    // Bad arguments do not return early here; they travel inside the result and are refused under
    // the lock.
    return exchange(port, commands::write_settings_frame(fixed_digits, value, count, digits),
                    buffer, capacity);
}
