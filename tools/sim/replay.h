// A recorded trace played back as the device: `zelvo --trace FILE` from the field becomes the
// lab's device (zelvo-sim --replay FILE).
#pragma once

#include <memory>
#include <string>

#include "line.h"

namespace zelvo::sim {

// The trace's frames, each with the answers recorded after it. Lines are those `zelvo --trace`
// writes: "[   SECONDS] host -> device  AA FA ..." and "[   SECONDS] device -> host  ...";
// other lines are skipped. Null, with the reason in error, when no frame could be read.
struct Recording;
std::shared_ptr<Recording> load_recording(const std::string& path, std::string& error);

// Answers a frame with the chunks the trace shows coming back after it, at the same offsets
// from the frame. A frame that comes again gets the trace's next answer to that frame, and the
// last one once the trace has no more; a frame the trace does not have is reported on stderr
// and gets no answer.
Responder replay_responder(std::shared_ptr<Recording> recording);

}  // namespace zelvo::sim
