// The device side of the Windows tests: a pseudo-terminal linked at a fixed path (which Wine
// maps to COM1) that answers frames by the script in scripted_replies.h, so a Windows host can
// check on its own what reached the line and how each read window ended. After "HANGUP" a new
// device appears at the same path 300 ms later (the path leads nowhere in between). Runs until
// standard input closes.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "support/scripted_replies.h"

namespace {

using namespace zelvo::sim;
using std::chrono::milliseconds;
using zelvo::tests::scripted_reply;

}  // namespace

int main(int argc, char** argv) {
    const bool serve = argc == 3 && std::strcmp(argv[1], "--serve") == 0;
    if (argc != 3 || (!serve && std::strcmp(argv[1], "--link") != 0)) {
        std::fprintf(stderr, "usage: scripted_device --link PATH | --serve PATH\n");
        return 2;
    }
    const std::string link = argv[2];
    // --serve: play the device on an existing line (a virtual machine's serial port).
    auto device = serve ? std::make_unique<DeviceLine>(ExistingLine{link}, scripted_reply)
                        : std::make_unique<DeviceLine>(scripted_reply);
    if (!serve) {
        device->publish_as(link);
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
            device = std::make_unique<DeviceLine>(scripted_reply);
            device->publish_as(link);
        }
    }
    return 0;  // the device takes its link away as it closes
}
