// `session`: one open port, then the commands on standard input, one a line.
#pragma once

#include "command_table.h"

namespace zelvo::cli {

// The worst exit status of the lines run.
int run_session(const Invocation& invocation);

}  // namespace zelvo::cli
