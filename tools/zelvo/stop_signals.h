// Stopping the tool from outside: SIGINT and SIGTERM (on Windows Ctrl-C, Ctrl-Break and the
// console's close) end the call in progress on the port at once (ZelvoCancel), close the port,
// report "interrupted" (one failure object under --json, nothing half-written before it) and
// exit 130 or 143, as a shell reports a program that a signal ended.
#pragma once

#include <cstdio>

#include "ZelvoDll.h"
#include "reply_output.h"

namespace zelvo::cli {

// Takes the stop signals from here on; called before the tool starts any thread (so that none
// of them takes a signal itself).
void stop_on_signals(OutputMode mode);

// The port a stop cancels and closes (null: none), and the trace file it flushes first.
void stop_closes(ZelvoPort* port, std::FILE* trace);

}  // namespace zelvo::cli
