/*
 * Turns failures into output and an exit status: the sentence for people goes to stderr, and JSON
 * mode adds an object on stdout. Callers return the status they get straight from usage_error or
 * cannot_open.
 */
#include "failure_output.h"

#include <cstdio>

#include "exit_status.h"
#include "json_writer.h"
#include "open_failure.h"

namespace zelvo::cli {

// Writes nothing outside JSON mode, so the caller has to print its own stderr line.
void report_failure(OutputMode mode, const char* error, const std::string& reason, int code) {
    if (mode == OutputMode::kJson) {
        const auto object =
            JsonObject().text("error", error).number("errno", code).text("reason", reason);
        std::printf("%s\n", object.str().c_str());
    }
}

int usage_error(OutputMode mode, const std::string& message) {
    std::fprintf(stderr, "zelvo: %s\n(zelvo --help for usage)\n", message.c_str());
    report_failure(mode, "usage", message);
    return kUsageOrRefused;
}

int cannot_open(OutputMode mode, const std::string& port, const zelvo::PortError& error) {
    const int code = error.code().value();
    const std::string advice = open_failure_advice(port, code);
    std::fprintf(stderr, "zelvo: %s\n%s%s", error.what(), advice.c_str(),
                 advice.empty() ? "" : "\n");
    // Built here and not through report_failure, because this object also carries the port and the
    // advice, which is an empty string when there is none.
    if (mode == OutputMode::kJson) {
        const auto object = JsonObject()
                                .text("error", "cannot open")
                                .text("port", port)
                                .number("errno", code)
                                .text("reason", error.what())
                                .text("advice", advice);
        std::printf("%s\n", object.str().c_str());
    }
    return kCannotOpen;
}

}  // namespace zelvo::cli
