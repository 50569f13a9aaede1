// The device side of the Windows tests: a pseudo-terminal linked at a fixed path (which Wine
// maps to COM1) that answers frames by a small script, so a Windows host can check on its own
// what reached the line and how each read window ended.
//
//   any other frame  -> "GOT <hex of the frame>"   (frames over 200 bytes: "GOT <n> FNV <hash>")
//   "SILENT"         -> nothing
//   "DELAY <ms>"     -> "LATE" after ms
//   "CHUNKS"         -> "ab", "cd", "ef\r\n", 60 ms apart
//   "TRICKLE"        -> 60 bytes "z", 40 ms apart
//   "SPLIT"          -> "first", then "second" 250 ms later
//   "LONG <n>"       -> n pattern bytes ending in CR LF
//   "ZEROS"          -> 00 41 00 00 42 0D 0A
//   "HANGUP"         -> "partial", then the device goes away; a new one appears at the same path
//                       300 ms later
// Replies that are text end in CR LF. Runs until standard input closes.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "fault_modes.h"
#include "pty_device.h"

namespace {

using namespace zelvo::sim;
using std::chrono::milliseconds;

std::string hex_of(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
    return out;
}

std::uint32_t fnv1a(const Bytes& bytes) {
    std::uint32_t hash = 2166136261u;
    for (std::uint8_t b : bytes) {
        hash = (hash ^ b) * 16777619u;
    }
    return hash;
}

Reply text_reply(const std::string& text) {
    return Reply{{{Micros{0}, to_bytes(text), {}}}, false};
}

Reply respond(const Bytes& frame) {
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
        return Reply{{{Micros{0}, to_bytes("partial"), {}}, {milliseconds(30), {}, {}}}, true};
    }
    if (frame.size() > 200) {
        char summary[64];
        std::snprintf(summary, sizeof summary, "GOT %zu FNV %08X\r\n", frame.size(), fnv1a(frame));
        return text_reply(summary);
    }
    return text_reply("GOT " + hex_of(frame) + "\r\n");
}

// Points link at the device's slave side, replacing any earlier link in one step.
void relink(const std::string& link, const PtyDevice& device) {
    const std::string temporary = link + ".new";
    std::filesystem::remove(temporary);
    std::filesystem::create_symlink(device.slave_path(), temporary);
    std::filesystem::rename(temporary, link);
}

}  // namespace

int main(int argc, char** argv) {
    const bool serve = argc == 3 && std::strcmp(argv[1], "--serve") == 0;
    if (argc != 3 || (!serve && std::strcmp(argv[1], "--link") != 0)) {
        std::fprintf(stderr, "usage: scripted_device --link PATH | --serve PATH\n");
        return 2;
    }
    const std::string link = argv[2];
    // --serve: play the device on an existing line (a virtual machine's serial port).
    auto device = serve ? std::make_unique<PtyDevice>(ExistingLine{link}, respond)
                        : std::make_unique<PtyDevice>(respond);
    if (!serve) {
        relink(link, *device);
    }
    std::printf("ready %s\n", device->slave_path().c_str());
    std::fflush(stdout);
    for (;;) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (::poll(&input, 1, 50) > 0) {
            char sink[64];
            if (::read(STDIN_FILENO, sink, sizeof sink) <= 0) {
                break;
            }
        }
        if (device->hung_up() && !serve) {
            std::this_thread::sleep_for(milliseconds(300));
            device = std::make_unique<PtyDevice>(respond);
            relink(link, *device);
        }
    }
    if (!serve) {
        std::filesystem::remove(link);
    }
    return 0;
}
