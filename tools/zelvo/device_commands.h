// The commands that are one exchange with the device.
#pragma once

#include "command_table.h"

namespace zelvo::cli {

int run_version(const Invocation& invocation);
int run_settings(const Invocation& invocation);
int run_defaults(const Invocation& invocation);
int run_read(const Invocation& invocation);
int run_write(const Invocation& invocation);
int run_send(const Invocation& invocation);

}  // namespace zelvo::cli
