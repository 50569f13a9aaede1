// The device's four commands, each one exchange: send its frame, return one read window.
#include "ZelvoDll.h"
#include "commands/command_frame.h"
#include "common/error_text.h"

using namespace zelvo;

namespace {

// PortWrite gets a pointer and no length, so frame.size plays no part here: the CR LF closing the
// frame marks its end. The read follows whatever the write returned.
char* exchange(const commands::Frame& frame) {
    (void)PortWrite(reinterpret_cast<const char*>(frame.bytes.data()));
    return PortRead();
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
        // Passed through "%s" because the text may itself hold a percent sign: a '%' among the
        // digits is quoted in the refusal.
        set_error_text("%s", refused->text);
        return nullptr;
    }
    // Cannot throw: BuildResult holds a Frame or a Refusal, and the Refusal has returned above.
    return exchange(std::get<commands::Frame>(built));
}
