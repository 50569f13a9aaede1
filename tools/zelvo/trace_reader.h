// Reads a trace file (trace_format.h), version 1 or 2, for `zelvo timeline`: every line checked,
// so that a file cut short, out of order or not a trace at all is refused with the line that
// says so, never drawn as if it were whole.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace zelvo::cli {

struct TraceRecord {
    enum class Kind { to_device, to_host, window_start, window_end, device_gone, reopen };
    Kind kind;
    double seconds;
    std::vector<std::uint8_t> bytes;  // to_device, to_host
    std::string reason;               // window_end: "gap", "timeout", ...
    long value = 0;                   // window_end: the bytes delivered; device_gone: the error
    std::size_t line = 0;
};

struct Trace {
    int version = 1;
    std::string platform;  // "linux", "windows"; "" for version 1
    std::vector<TraceRecord> records;
    std::size_t transfers = 0;  // to_device and to_host records
};

// The trace in `in` (named `name` in the reasons). False with the reason ("NAME line 7: ...").
bool read_trace(std::istream& in, const std::string& name, Trace& trace, std::string& error);

}  // namespace zelvo::cli
