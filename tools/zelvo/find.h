// `find`: which of the ports given (or, with --all, of every listed port but the console)
// answers as the device does.
#pragma once

#include "command_table.h"

namespace zelvo::cli {

// The arguments are the ports to ask, after "--all" when every listed port is asked.
int run_find(const Invocation& invocation);

}  // namespace zelvo::cli
