// What the POSIX backend asks of the system about a terminal device node, where POSIX says
// nothing: how to open one so that a held device refuses the open before its driver runs, and
// which nodes are pseudo-terminals. Each system's backend folder implements it (linux/).
#pragma once

#include <sys/stat.h>

namespace zelvo::platform {

// open(name, flags), refused with EBUSY, before the driver's open runs, when another opener of
// this library holds the device (its TIOCEXCL, or its flock where that cannot be relied on).
int open_refused_when_held(const char* name, int flags);

// Whether node is the other end of a pseudo-terminal pair, which has no transmitter to wait for
// and no modem lines.
bool is_pseudo_terminal(const struct stat& node);

}  // namespace zelvo::platform
