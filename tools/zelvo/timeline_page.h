// `zelvo timeline`'s page: a trace drawn as one self-contained HTML file (inline SVG, CSS and a
// little script; nothing fetched), readable from an e-mail attachment on a machine offline.
#pragma once

#include <cstdio>
#include <string>

#include "trace_reader.h"

namespace zelvo::cli {

// Writes the page for the records of trace that fall within [from, to] seconds. Nothing of the
// trace becomes markup: every byte and text is escaped.
void write_timeline_page(std::FILE* out, const Trace& trace, const std::string& title, double from,
                         double to);

}  // namespace zelvo::cli
