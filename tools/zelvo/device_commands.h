// The commands that are one exchange with the device.
#pragma once

#include <cstdint>
#include <vector>

#include "command_table.h"

namespace zelvo::cli {

using PortExchange = std::vector<std::uint8_t> (zelvo::Port::*)();

// A command that is one exchange with no words of its own (version, settings, defaults): the
// wrapper's call, its reply printed. A table entry names it as run_exchange<&zelvo::Port::CALL>.
int run_exchange(const Invocation& invocation, PortExchange call);
template <PortExchange call>
int run_exchange(const Invocation& invocation) {
    return run_exchange(invocation, call);
}

int run_read(const Invocation& invocation);
int run_write(const Invocation& invocation);
int run_send(const Invocation& invocation);

}  // namespace zelvo::cli
