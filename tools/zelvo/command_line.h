// The command line, parsed by CLI11 (Debian's libcli11-dev, header-only): subcommands from the
// command table, options before or after them, --port=P and -p P, and help text generated from
// the definitions.
#pragma once

#include "options.h"

namespace zelvo::cli {

// Fills options from the command line. Returns -1 when a command is to run, otherwise the exit
// status (help and version shown: 0; a usage error, reported: 2).
int parse_command_line(int argc, char** argv, Options& options);

}  // namespace zelvo::cli
