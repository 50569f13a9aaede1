// What the scripted device answers a frame it has no script for: "GOT <hex of the frame>" with
// CR LF, or for a frame over 200 bytes "GOT <n> FNV <hash>". The device builds its answer here,
// and every runner its expectation, so both sides read one definition.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace zelvo::tests {

inline std::string hex_of(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
    return out;
}

inline std::uint32_t fnv1a(std::string_view bytes) {
    std::uint32_t hash = 2166136261u;
    for (unsigned char b : bytes) {
        hash = (hash ^ b) * 16777619u;
    }
    return hash;
}

inline std::string echo_reply(std::string_view frame) {
    if (frame.size() > 200) {
        char summary[64];
        std::snprintf(summary, sizeof summary, "GOT %zu FNV %08X\r\n", frame.size(),
                      static_cast<unsigned>(fnv1a(frame)));
        return summary;
    }
    return "GOT " + hex_of(frame) + "\r\n";
}

}  // namespace zelvo::tests
