// `ports`: the serial ports of this machine, one line (or one JSON object) each.
#pragma once

#include "command_table.h"

namespace zelvo::cli {

int run_ports(const Invocation& invocation);

}  // namespace zelvo::cli
