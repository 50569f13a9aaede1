#include "fault_modes.h"

#include <charconv>
#include <memory>

namespace zelvo::sim {
namespace {

bool parse_count(const std::string& text, std::size_t& out) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end;
}

}  // namespace

const char* const kFaultOptionsHelp =
    "  --silent            never answer\n"
    "  --delay MS          wait MS milliseconds before each reply\n"
    "  --trickle MS        send replies one byte every MS milliseconds\n"
    "  --long N            answer every frame with an N-byte reply\n"
    "  --pace              send bytes at the real 9600 baud rate (1.04 ms each)\n"
    "  --hangup-after N    go away after answering N frames\n";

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
    auto answered = std::make_shared<std::size_t>(0);
    return [&model, modes, answered](const Bytes& frame) {
        Reply reply;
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

bool parse_fault_option(const std::vector<std::string>& args, std::size_t& i, FaultModes& modes,
                        std::string& error) {
    const std::string& option = args[i];
    if (option == "--silent") {
        modes.silent = true;
        return true;
    }
    if (option == "--pace") {
        modes.pace = true;
        return true;
    }
    std::size_t* target = nullptr;
    std::size_t number = 0;
    if (option == "--long") {
        target = &modes.long_reply;
    } else if (option == "--hangup-after") {
        target = &modes.hangup_after;
    } else if (option != "--delay" && option != "--trickle") {
        return false;
    }
    if (i + 1 >= args.size() || !parse_count(args[i + 1], number)) {
        error = option + " needs a whole number";
        return true;
    }
    ++i;
    if (target != nullptr) {
        *target = number;
    } else if (option == "--delay") {
        modes.delay = std::chrono::milliseconds(number);
    } else {
        modes.trickle = std::chrono::milliseconds(number);
    }
    return true;
}

}  // namespace zelvo::sim
