/*
 * Turns the command's words into a trace path, an output path and a range of seconds, then draws
 * that part of the trace as a page. Control runs through a chain of early returns: the arguments
 * are checked first, then the whole trace is read, then the transfers in range are counted, and
 * the output is opened after these have passed. The page goes to a partial file that is renamed at
 * the end.
 */
#include "timeline_command.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>

#include "exit_status.h"
#include "failure_output.h"
#include "json_writer.h"
#include "timeline_page.h"
#include "trace_reader.h"

namespace zelvo::cli {

// The header declares this array extern with the same size, which gives the const array external
// linkage; a new option needs both sizes changed and a branch in run_timeline.
const CommandOption kTimelineOptions[3] = {
    {"-o,--output", "write the page there (default: beside the trace, TRACE.html)", "FILE.html"},
    {"--from", "draw from this many seconds into the trace", "SECONDS"},
    {"--to", "draw up to this many seconds into the trace", "SECONDS"},
};

namespace {

// More transfers than this make a page too slow to use: a part of the trace is drawn instead.
constexpr std::size_t kMostTransfers = 200000;

// Refused input: the reason on stderr (and as an object with --json), the status for it.
int refused(OutputMode mode, const std::string& reason) {
    std::fprintf(stderr, "zelvo: %s\n", reason.c_str());
    report_failure(mode, "refused", reason);
    return kUsageOrRefused;
}

// The whole word must be a finite number of 0 or more: 1.5 passes, 1.5s leaves a tail, inf and nan
// fail isfinite, and a value out of range sets errno, hence its reset before the call. Empty text
// needs its own test because strtod then stops on the terminator, as it does after a full number.
// out is overwritten even when the answer is false.
bool seconds_value(const std::string& text, double& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && errno == 0 && std::isfinite(out) && out >= 0;
}

}  // namespace

int run_timeline(const Invocation& invocation) {
    const OutputMode mode = invocation.options.mode;
    const Words& words = invocation.arguments;
    std::string output, trace_path;
    double from = 0, to = std::numeric_limits<double>::infinity();
    bool ranged = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if ((word == "-o" || word == "--from" || word == "--to") && i + 1 < words.size()) {
            const std::string& value = words[++i];
            if (word == "-o") {
                output = value;
            } else if (!seconds_value(value, word == "--from" ? from : to)) {
                return usage_error(mode, word + " takes seconds (0 or more), not " + value);
            } else {
                ranged = true;
            }
        } else if (trace_path.empty()) {
            trace_path = word;
        } else {
            return usage_error(mode, "timeline draws one trace");
        }
    }
    if (trace_path.empty()) {
        return usage_error(mode, "timeline needs the trace to draw (zelvo --trace FILE ...)");
    }
    if (from > to) {
        return usage_error(mode, "--from is after --to");
    }
    std::ifstream in(trace_path, std::ios::binary);
    if (!in) {
        return refused(mode, "cannot read " + trace_path + ": " + std::strerror(errno));
    }
    Trace trace;
    std::string error;
    if (!read_trace(in, trace_path, trace, error)) {
        return refused(mode, error + " (no page written)");
    }
    std::size_t transfers = 0;
    for (const TraceRecord& r : trace.records) {
        const bool transfer =
            r.kind == TraceRecord::Kind::to_device || r.kind == TraceRecord::Kind::to_host;
        // The bounds are inclusive, as in write_timeline_page, so this count matches the transfers
        // drawn.
        transfers += transfer && r.seconds >= from && r.seconds <= to ? 1 : 0;
    }
    if (transfers > kMostTransfers) {
        const double last = trace.records.back().seconds;
        char reason[256];
        // The suggested end is the share of the trace that would hold the limit if transfers were
        // evenly spread, halved: 400000 transfers over 600 s give 600 * 200000 / 400000 / 2, so
        // --to 150.
        std::snprintf(reason, sizeof reason,
                      "%s holds %zu transfers%s, more than one page draws well (%zu): draw a part "
                      "of its %.0f s with --from and --to (seconds), e.g. --from 0 --to %.0f",
                      trace_path.c_str(), transfers, ranged ? " in that range" : "", kMostTransfers,
                      last,
                      std::ceil(last * static_cast<double>(kMostTransfers) /
                                static_cast<double>(transfers) / 2));
        return refused(mode, reason);
    }
    if (output.empty()) {
        output = trace_path + ".html";
    }
    // Written beside, then put in place: a failed write leaves no page that looks whole.
    const std::string partial = output + ".partial";
    std::FILE* page = std::fopen(partial.c_str(), "wb");
    if (page == nullptr) {
        return refused(mode, "cannot write " + output + ": " + std::strerror(errno));
    }
    write_timeline_page(page, trace, trace_path, from, to);
    const bool written = std::fflush(page) == 0 && std::ferror(page) == 0;
    // Saved before fclose, which may change errno.
    const int write_error = errno;
    std::fclose(page);
    // The rename comes after fclose and is tried if the page was written in full; when either
    // fails, the partial file is removed.
    if (!written || std::rename(partial.c_str(), output.c_str()) != 0) {
        const int error_number = written ? errno : write_error;
        std::remove(partial.c_str());
        return refused(mode, "cannot write " + output + ": " + std::strerror(error_number));
    }
    if (mode == OutputMode::kJson) {
        std::printf("%s\n", JsonObject()
                                .text("timeline", output)
                                .number("transfers", static_cast<long long>(transfers))
                                .str()
                                .c_str());
    } else {
        std::printf("%s\n", output.c_str());
    }
    return kReplied;
}

}  // namespace zelvo::cli
