// `timeline TRACE [-o FILE.html] [--from S] [--to S]`: a trace drawn as a page (timeline_page.h).
#pragma once

#include "command_table.h"

namespace zelvo::cli {

// The options the command takes, for its table entry.
extern const CommandOption kTimelineOptions[3];

int run_timeline(const Invocation& invocation);

}  // namespace zelvo::cli
