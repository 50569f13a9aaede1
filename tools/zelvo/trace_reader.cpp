/*
 * Turns a trace file into records, refusing the whole file at the first line that breaks its
 * format. read_trace settles the version from the header first, because parse_line needs it to
 * decide which forms are allowed, then adds one record per stamped line and checks that time does
 * not run back. A false answer comes with a message naming the file, and leaves in trace what was
 * read before the failure.
 */
#include "trace_reader.h"

#include <cstdlib>
#include <sstream>

#include "trace_format.h"

namespace zelvo::cli {
namespace {

using Kind = TraceRecord::Kind;

// Signs are refused by hand because strtoul would take them: -5 and +5 are two characters long and
// parse. 0x fails since parsing stops at the x. Two digits give at most 255, so the cast loses
// nothing.
bool hex_byte(const std::string& pair, std::uint8_t& out) {
    if (pair.size() != 2) {
        return false;
    }
    char* end = nullptr;
    const unsigned long value = std::strtoul(pair.c_str(), &end, 16);
    if (*end != '\0' || pair[0] == '-' || pair[0] == '+' || pair[0] == ' ') {
        return false;
    }
    out = static_cast<std::uint8_t>(value);
    return true;
}

bool known_reason(const std::string& reason) {
    for (const char* name : {"none", "full", "gap", "timeout", "device-gone", "cancelled"}) {
        if (reason == name) {
            return true;
        }
    }
    return false;
}

// One stamped line: "[   SECONDS] WHAT...". False when it is none of the forms of version.
bool parse_line(const std::string& text, int version, TraceRecord& record) {
    std::istringstream in(text);
    char open = 0;
    std::string close;
    // close takes characters up to the next space, so the bracket must stand apart from what
    // follows. The negated comparison refuses NaN too.
    if (!(in >> open >> record.seconds >> close) || open != '[' || close != "]" ||
        !(record.seconds >= 0)) {
        return false;
    }
    std::string first, second, third;
    in >> first >> second;
    if (second == "->") {
        in >> third;
        if (first == "host" && third == "device") {
            record.kind = Kind::to_device;
        } else if (first == "device" && third == "host") {
            record.kind = Kind::to_host;
        } else {
            return false;
        }
        for (std::string pair; in >> pair;) {
            std::uint8_t byte = 0;
            if (!hex_byte(pair, byte)) {
                return false;
            }
            record.bytes.push_back(byte);
        }
        return !record.bytes.empty();
    }
    if (version < 2) {
        return false;
    }
    std::string rest;
    if (first == "window" && second == "start") {
        record.kind = Kind::window_start;
    } else if (first == "window" && second == "end") {
        record.kind = Kind::window_end;
        if (!(in >> record.reason >> record.value) || !known_reason(record.reason) ||
            record.value < 0) {
            return false;
        }
    } else if (first == "device" && second == "gone") {
        record.kind = Kind::device_gone;
        if (!(in >> record.value)) {
            return false;
        }
    } else if (first == "reopen" && second.empty()) {
        record.kind = Kind::reopen;
    } else {
        return false;
    }
    // A reopen line has already run the stream out while reading second, so this read fails as
    // wanted; "window end gap 5x" leaves the x behind and is refused.
    return !(in >> rest);  // nothing after the event
}

}  // namespace

bool read_trace(std::istream& in, const std::string& name, Trace& trace, std::string& error) {
    trace = Trace{};
    std::string text;
    std::size_t line = 0;
    double last = 0;
    while (std::getline(in, text)) {
        ++line;
        const auto where = name + " line " + std::to_string(line) + ": ";
        // getline meets the end of the file inside a line when the last newline is missing. Such a
        // line is refused even if it would parse, since a number or a run of bytes may have been
        // cut short.
        if (in.eof()) {
            error = where + "cut off (no end of line): the trace was not written to its end";
            return false;
        }
        if (!text.empty() && text.back() == '\r') {
            text.pop_back();  // a trace carried through Windows
        }
        if (line == 1 && text.rfind("# zelvo trace ", 0) == 0) {
            // 14 is the length of the prefix. A trace without this header keeps the version that
            // Trace{} starts with, and its first line goes to parse_line.
            trace.version = std::atoi(text.c_str() + 14);
            if (text != kTraceVersionLine) {
                error = where + "\"" + text + "\": a trace format this zelvo does not know" +
                        (trace.version > 2 ? " (a later zelvo wrote it)" : "");
                return false;
            }
            continue;
        }
        if (line == 2 && trace.version == 2 && text.rfind(kTracePlatformPrefix, 0) == 0) {
            trace.platform = text.substr(std::string(kTracePlatformPrefix).size());
            continue;
        }
        TraceRecord record{};
        record.line = line;
        if (!parse_line(text, trace.version, record)) {
            error = where + "not a line of a zelvo trace: \"" + text.substr(0, 60) +
                    (text.size() > 60 ? "..." : "") + "\"";
            return false;
        }
        // Equal stamps pass. write_timeline_page relies on this order when it takes the first
        // chosen record as its origin.
        if (record.seconds < last) {
            error = where + "its time goes back (" + std::to_string(record.seconds) + " s after " +
                    std::to_string(last) + " s): not one trace in order";
            return false;
        }
        last = record.seconds;
        if (record.kind == Kind::to_device || record.kind == Kind::to_host) {
            ++trace.transfers;
        }
        trace.records.push_back(std::move(record));
    }
    // A header alone counts as no trace, so a true answer means at least one record.
    if (trace.records.empty()) {
        error = name + (line == 0 ? " is empty" : " holds no transfer and no event") +
                ": no trace to draw";
        return false;
    }
    return true;
}

}  // namespace zelvo::cli
