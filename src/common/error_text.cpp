#include "common/error_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "ZelvoDll.h"
#include "common/saved_system_error.h"

namespace zelvo {
namespace {

// Per thread: a host that calls from several threads reads the reason for its own thread's
// latest refusal, which another thread's call cannot overwrite in between.
thread_local ErrorText t_classic_error_text;
thread_local ErrorText t_open_error_text;

bool is_continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Cuts text (of length n) back before a UTF-8 character that the end splits.
void drop_split_character(char* text, std::size_t n) {
    std::size_t lead = n;
    while (lead > 0 && is_continuation_byte(text[lead - 1])) {
        --lead;
    }
    if (lead == 0) {
        return;
    }
    const auto first = static_cast<unsigned char>(text[lead - 1]);
    const std::size_t needed = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    if (n - (lead - 1) < needed) {
        text[lead - 1] = '\0';
    }
}

}  // namespace

void ErrorText::set(const char* format, ...) {
    const SavedSystemError saved;
    const platform::Locked lock(mutex_);
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(text_, sizeof text_, format, args);
    va_end(args);
    if (written >= static_cast<int>(sizeof text_)) {
        drop_split_character(text_, sizeof text_ - 1);
    }
}

void ErrorText::copy_to(ErrorText& out) const {
    const platform::Locked lock(mutex_);
    const platform::Locked out_lock(out.mutex_);
    std::memcpy(out.text_, text_, sizeof text_);
}

void ErrorText::set_naming(const char* prefix, const char* name, const char* suffix) {
    constexpr std::size_t kRoom = sizeof text_ - 1;
    const std::size_t fixed = std::strlen(prefix) + std::strlen(suffix);
    std::size_t keep = std::strlen(name);
    const char* ellipsis = "";
    if (fixed + keep > kRoom) {
        keep = fixed + 3 < kRoom ? kRoom - fixed - 3 : 0;
        while (keep > 0 && is_continuation_byte(name[keep])) {
            --keep;  // name[keep] would be the first byte left out: back up to a lead byte
        }
        ellipsis = "...";
    }
    set("%s%.*s%s%s", prefix, static_cast<int>(keep), name, ellipsis, suffix);
}

ErrorText& classic_error_text() {
    return t_classic_error_text;
}

ErrorText& open_error_text() {
    return t_open_error_text;
}

void describe_system_error(int error, char* out, unsigned size) {
    const SavedSystemError saved;
#if defined(_WIN32)
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(error), 0, out, size, nullptr);
    if (n == 0) {
        std::snprintf(out, size, "system error %d", error);
    }
    // FormatMessage ends its text with CR LF.
    for (DWORD i = n; i > 0 && (out[i - 1] == '\r' || out[i - 1] == '\n' || out[i - 1] == '.');
         --i) {
        out[i - 1] = '\0';
    }
#else
    const char* text = std::strerror(error);
    std::snprintf(out, size, "%s", text);
#endif
}

}  // namespace zelvo

extern "C" ZELVO_API const char* ZELVO_CALL GetErrorText(void) {
    return zelvo::classic_error_text().text();
}
