// The tool's JSON output: one object a line, its members in the order they are added.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelvo::cli {

// text as a JSON string literal: bytes outside printable ASCII as \u00XX.
std::string json_string(std::string_view text);

class JsonObject {
  public:
    JsonObject& text(std::string_view key, std::string_view value);
    JsonObject& number(std::string_view key, long long value);
    JsonObject& boolean(std::string_view key, bool value);
    // value with a fixed count of decimals ("ms":12.5).
    JsonObject& decimal(std::string_view key, double value, int decimals);

    // "{...}".
    std::string str() const { return "{" + members_ + "}"; }

  private:
    JsonObject& member(std::string_view key, const std::string& json);
    std::string members_;
};

// "[a,b]" from JSON values.
std::string json_array(const std::vector<std::string>& values);

}  // namespace zelvo::cli
