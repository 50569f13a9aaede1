// The scripted device's answers, by frame:
//   any other frame  -> "GOT <hex of the frame>"   (frames over 200 bytes: "GOT <n> FNV <hash>")
//   "SILENT"         -> nothing
//   "DELAY <ms>"     -> "LATE" after ms
//   "CHUNKS"         -> "ab", "cd", "ef\r\n", 60 ms apart
//   "TRICKLE"        -> 60 bytes "z", 40 ms apart
//   "SPLIT"          -> "first", then "second" 250 ms later
//   "LONG <n>"       -> n pattern bytes ending in CR LF
//   "ZEROS"          -> 00 41 00 00 42 0D 0A
//   "HANGUP"         -> "partial", then the device goes away
// Replies that are text end in CR LF.
#pragma once

#include "device_line.h"

namespace zelvo::tests {

sim::Reply scripted_reply(const sim::Bytes& frame);

}  // namespace zelvo::tests
