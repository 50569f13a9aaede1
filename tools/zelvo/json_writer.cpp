/*
 * Builds JSON text by appending, with no document tree in between. The typed adders of JsonObject
 * each turn their value into JSON and pass it to member, which places the comma and the escaped
 * key. str may be called at any point, since the braces are added only there.
 */
#include "json_writer.h"

#include <cstdio>

namespace zelvo::cli {

std::string json_string(std::string_view text) {
    std::string out = "\"";
    // The unsigned type matters: a byte such as 0xE9 must reach the range test and %04x as 233,
    // not as a negative number.
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c >= 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// Takes json as it is, so it must already be valid JSON. Keys are not checked for duplicates.
JsonObject& JsonObject::member(std::string_view key, const std::string& json) {
    if (!members_.empty()) {
        members_ += ',';
    }
    members_.append(json_string(key)).append(":").append(json);
    return *this;
}

JsonObject& JsonObject::text(std::string_view key, std::string_view value) {
    return member(key, json_string(value));
}

JsonObject& JsonObject::number(std::string_view key, long long value) {
    return member(key, std::to_string(value));
}

JsonObject& JsonObject::boolean(std::string_view key, bool value) {
    return member(key, value ? "true" : "false");
}

JsonObject& JsonObject::decimal(std::string_view key, double value, int decimals) {
    char digits[64];
    std::snprintf(digits, sizeof digits, "%.*f", decimals, value);
    return member(key, digits);
}

std::string json_array(const std::vector<std::string>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        out.append(i > 0 ? "," : "").append(values[i]);
    }
    return out + "]";
}

}  // namespace zelvo::cli
