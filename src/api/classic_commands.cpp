// The device's four classic commands, each one exchange on the default port: send its frame,
// return one read window. The lock is held across both, so another thread's call cannot come
// between a command and its reply.
#include "ZelvoDll.h"
#include "api/call_texts.h"
#include "commands/command_frame.h"
#include "serial/default_port.h"
#include "serial/reply_buffer.h"

using namespace zelvo;

namespace {

char* exchange(const commands::Frame& frame) {
    const platform::Locked lock(serial::classic_mutex());
    serial::Port* port = serial::default_port();
    if (port != nullptr) {
        (void)port->send(frame.bytes.data(), frame.size);
    }
    return serial::read_reply(port);
}

}  // namespace

extern "C" ZELVO_API char* ZELVO_CALL GetVer(void) {
    return exchange(commands::command_frame(commands::kGetVersionCode));
}

extern "C" ZELVO_API char* ZELVO_CALL ReadSet(void) {
    return exchange(commands::command_frame(commands::kReadSettingsCode));
}

extern "C" ZELVO_API char* ZELVO_CALL SetDefault(void) {
    return exchange(commands::command_frame(commands::kSetDefaultCode));
}

extern "C" ZELVO_API char* ZELVO_CALL WriteSet(const char* fixed_digits, uint8_t value,
                                               int32_t count, const char* digits) {
    const commands::BuildResult built =
        commands::write_settings_frame(fixed_digits, value, count, digits);
    if (const auto* refused = std::get_if<commands::Refusal>(&built)) {
        api::classic_error_text().set("%s", refused->text);
        return nullptr;
    }
    return exchange(*std::get_if<commands::Frame>(&built));
}
