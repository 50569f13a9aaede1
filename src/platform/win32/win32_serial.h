// Win32 backend: a communications device as a transport, read windows timed by the driver.
#pragma once

#include <windows.h>

#include "platform/transport.h"
#include "platform/transport_memory.h"
#include "platform/window_timing.h"

namespace zelvo::platform {

class Win32Serial final : public Transport {
  public:
    explicit Win32Serial(HANDLE device) : handle(device) {}

    bool apply_line_settings() override;
    bool apply_timeouts() override;
    void purge() override;
    bool write_all(const std::uint8_t* data, std::size_t size) override;
    WindowResult read_window(std::uint8_t* buffer, std::size_t capacity) override;
    void close() override;

    const HANDLE handle;
};

}  // namespace zelvo::platform
