/*
 * Wraps the model in a responder that can mute, replace, delay or slow its replies, and can ask
 * for a hang-up after a set number of frames.
 */
#include "fault_modes.h"

#include <memory>

namespace zelvo::sim {

Bytes long_reply(std::size_t n) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<std::uint8_t>('A' + i % 26);
    }
    if (n >= 2) {
        bytes[n - 2] = 0x0D;
        bytes[n - 1] = 0x0A;
    }
    return bytes;
}

Responder make_responder(DeviceModel& model, const FaultModes& modes) {
    // Shared because DeviceLine copies the responder for each frame; a counter stored in the copy
    // would be lost with it.
    auto answered = std::make_shared<std::size_t>(0);
    return [&model, modes, answered](const Bytes& frame) {
        Reply reply;
        // Called even in silent mode, so settings still change and frames still count towards the
        // hang-up.
        Bytes text = model.answer(frame);
        ++*answered;
        reply.hang_up_after = modes.hangup_after != 0 && *answered >= modes.hangup_after;
        if (modes.silent) {
            return reply;
        }
        if (modes.long_reply != 0) {
            text = long_reply(modes.long_reply);
        }
        Chunk chunk{modes.delay, std::move(text), Micros{0}};
        // A trickle takes precedence over pace; with neither, the zero gap sends the reply in one
        // piece.
        if (modes.trickle > Micros::zero()) {
            chunk.byte_gap = modes.trickle;
        } else if (modes.pace) {
            chunk.byte_gap = kByteTimeAt9600;
        }
        reply.chunks.push_back(std::move(chunk));
        if (reply.hang_up_after) {
            // A pseudo-terminal drops what is still in flight when it hangs up: let the reply
            // reach the host first.
            reply.chunks.push_back(Chunk{std::chrono::milliseconds(50), {}, Micros{0}});
        }
        return reply;
    };
}

}  // namespace zelvo::sim
