// Failures as the user meets them: a line on stderr and, with --json, an object on stdout too.
#pragma once

#include <string>

#include "reply_output.h"
#include "zelvo/port.hpp"

namespace zelvo::cli {

// A failure of kind `error` ("usage", "refused", "device gone") with its reason and errno.
void report_failure(OutputMode mode, const char* error, const std::string& reason, int code = 0);

// A usage error: the message and where help is; the exit status for it.
int usage_error(OutputMode mode, const std::string& message);

// A failed open, with what to do about it; the exit status for it.
int cannot_open(OutputMode mode, const std::string& port, const zelvo::PortError& error);

}  // namespace zelvo::cli
