// The classic exports' one process-wide port, and the lock that makes each classic call (and a
// command's write and read together) one whole exchange: a second thread waits for the first.
#pragma once

#include "platform/mutex.h"
#include "serial/port.h"

namespace zelvo::serial {

platform::Mutex& classic_mutex();

// The open default port, or null. Called with classic_mutex() held.
Port* default_port();
void set_default_port(Port* port);

// Closes the default port; false when none was open. Called with classic_mutex() held.
bool close_default_port();

// Ends the classic call in progress on the default port, if any, so that CloseCommPort from
// another thread need not wait behind a write that never completes. Called without
// classic_mutex(), which that call holds.
void interrupt_default_port();

// The classic locks and port, reset in the child of a fork().
void reset_default_port_in_fork_child();

}  // namespace zelvo::serial
