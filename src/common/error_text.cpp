/*
 * Formats the reason for a failure into a fixed buffer and keeps a cut text from ending inside a
 * UTF-8 character. Naming a port shortens the name first, then goes through the same formatting as
 * other reasons. Writing and copying both take the text's lock, so a copy never mixes two reasons.
 */
#include "common/error_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/error_values.h"

namespace zelvo {
namespace {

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
    // A text cut after E2 82 has two bytes of a character that needs three, so it now ends before
    // E2.
    const std::size_t needed = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    if (n - (lead - 1) < needed) {
        text[lead - 1] = '\0';
    }
}

}  // namespace

void ErrorText::set(const char* format, ...) {
    const platform::SavedSystemError saved;
    const platform::Locked lock(mutex_);
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(text_, sizeof text_, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, so 384 or more means the text was cut.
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
        // The 3 is for the "...": with 40 bytes of prefix and suffix, 383 - 40 - 3 leaves 340 for
        // the name.
        keep = fixed + 3 < kRoom ? kRoom - fixed - 3 : 0;
        while (keep > 0 && is_continuation_byte(name[keep])) {
            --keep;  // name[keep] would be the first byte left out: back up to a lead byte
        }
        ellipsis = "...";
    }
    set("%s%.*s%s%s", prefix, static_cast<int>(keep), name, ellipsis, suffix);
}

}  // namespace zelvo
