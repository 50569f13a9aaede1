// What the simulated device answers, and the settings it holds.
//
// Replies (every one ends in CR LF):
//   AA FA AA CR LF  version    -> "ZELVO-SIM 1.0.0"
//   AA FA 01 CR LF  settings   -> "SET F=<7 digits> V=<value, 2 hex digits> D=<digits>"
//   AA FA 02 CR LF  defaults   -> "OK"   (F=0000000 V=00 D= again)
//   AA FA 03 ...    write      -> "OK"   (stores fixed digits, value and digits)
//   anything else              -> "ERR"
#pragma once

#include <cstdint>
#include <string>

#include "line.h"

namespace zelvo::sim {

inline constexpr const char* kVersionText = "ZELVO-SIM 1.0.0";

struct DeviceSettings {
    std::string fixed = "0000000";
    std::uint8_t value = 0;
    std::string digits;
};

class DeviceModel {
  public:
    // The reply text to one frame, CR LF included.
    Bytes answer(const Bytes& frame);

    const DeviceSettings& settings() const { return settings_; }

  private:
    bool store_settings(const Bytes& frame);

    DeviceSettings settings_;
};

}  // namespace zelvo::sim
