// The trace file `zelvo --trace FILE` writes, version 2 (docs/trace-format.md): line-based text,
// one line per transfer and per event, each stamped with the seconds since the trace began:
//   # zelvo trace 2
//   # platform linux
//   [    0.000184] host -> device  AA FA AA 0D 0A
//   [    0.000201] window start
//   [    0.004913] device -> host  5A 45 4C 56 4F
//   [    0.105310] window end gap 5
//   [    7.312000] device gone 5
//   [    9.001000] reopen
// Version 1 (before 1.2) had the transfer lines alone, with no header.
#pragma once

#include <cstdint>

#include "ZelvoDll.h"

namespace zelvo::cli {

inline constexpr const char* kTraceVersionLine = "# zelvo trace 2";
inline constexpr const char* kTracePlatformPrefix = "# platform ";
#if defined(_WIN32)
inline constexpr const char* kTracePlatform = "windows";
#else
inline constexpr const char* kTracePlatform = "linux";
#endif

// A read end's name in a "window end" line.
inline const char* read_end_name(std::int32_t end) {
    switch (end) {
        case ZELVO_READ_NONE:
            return "none";
        case ZELVO_READ_FULL:
            return "full";
        case ZELVO_READ_GAP:
            return "gap";
        case ZELVO_READ_TIMEOUT:
            return "timeout";
        case ZELVO_READ_DEVICE_GONE:
            return "device-gone";
        case ZELVO_READ_CANCELLED:
            return "cancelled";
        default:
            return "unknown";
    }
}

}  // namespace zelvo::cli
