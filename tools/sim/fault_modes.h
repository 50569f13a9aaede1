// How the simulated device misbehaves on purpose: silence, delays, trickles, long replies,
// real-rate pacing and going away after a number of frames.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "device_model.h"
#include "line.h"

namespace zelvo::sim {

// One byte at 9600 8N1: ten bits.
inline constexpr Micros kByteTimeAt9600{1042};

struct FaultModes {
    bool silent = false;
    Micros delay{0};               // before each reply
    Micros trickle{0};             // between the bytes of a reply
    std::size_t long_reply = 0;    // replace every reply by one of this many bytes (0: off)
    bool pace = false;             // bytes at the real 9600 baud rate
    std::size_t hangup_after = 0;  // go away after answering this many frames (0: never)
};

// The long reply of n bytes: a repeating printable pattern that ends in CR LF when n >= 2.
Bytes long_reply(std::size_t n);

// Answers with the model, shaped by the fault modes. The model must outlive the responder.
Responder make_responder(DeviceModel& model, const FaultModes& modes);

}  // namespace zelvo::sim
