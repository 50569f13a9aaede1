#include "support/scripted_replies.h"

#include <cstdio>
#include <string>

#include "fault_modes.h"
#include "support/echo_reply.h"

namespace zelvo::tests {
namespace {

using namespace zelvo::sim;
using std::chrono::milliseconds;

Reply text_reply(const std::string& text) {
    return Reply{{{Micros{0}, to_bytes(text), {}}}, false};
}

}  // namespace

sim::Reply scripted_reply(const sim::Bytes& frame) {
    const std::string text(frame.begin(), frame.end() - 2);
    if (text == "SILENT") {
        return {};
    }
    if (text.rfind("DELAY ", 0) == 0) {
        return Reply{{{milliseconds(std::stoi(text.substr(6))), to_bytes("LATE\r\n"), {}}}, false};
    }
    if (text == "CHUNKS") {
        return Reply{{{Micros{0}, to_bytes("ab"), {}},
                      {milliseconds(60), to_bytes("cd"), {}},
                      {milliseconds(60), to_bytes("ef\r\n"), {}}},
                     false};
    }
    if (text == "TRICKLE") {
        return Reply{{{Micros{0}, Bytes(60, 'z'), milliseconds(40)}}, false};
    }
    if (text == "SPLIT") {
        return Reply{
            {{Micros{0}, to_bytes("first"), {}}, {milliseconds(250), to_bytes("second"), {}}},
            false};
    }
    if (text.rfind("LONG ", 0) == 0) {
        return Reply{{{Micros{0}, long_reply(std::stoul(text.substr(5))), {}}}, false};
    }
    if (text == "ZEROS") {
        return Reply{{{Micros{0}, Bytes{0x00, 0x41, 0x00, 0x00, 0x42, 0x0D, 0x0A}, {}}}, false};
    }
    if (text == "HANGUP") {
        // Gone 70 ms later: inside the window's 100 ms gap, and long enough for a loaded reader
        // (under qemu-user) to take the bytes first: the hangup discards what the terminal
        // still holds. A test with hundreds of ports hangs its device up from the port's trace
        // instead, where no fixed delay holds.
        return Reply{{{Micros{0}, to_bytes("partial"), {}}, {milliseconds(70), {}, {}}}, true};
    }
    return text_reply(echo_reply(std::string(frame.begin(), frame.end())));
}

}  // namespace zelvo::tests
