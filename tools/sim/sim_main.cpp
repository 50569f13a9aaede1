// zelvo-sim: plays the device on a pseudo-terminal until stopped (Ctrl-C, SIGTERM).
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "device_model.h"
#include "fault_modes.h"
#include "line_log.h"
#include "pty_device.h"

namespace {

using namespace zelvo::sim;

void usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: zelvo-sim [--link PATH | --serve PATH] [--log] [FAULT OPTIONS]\n"
                 "Plays the device on a new pseudo-terminal and prints the path a host opens.\n"
                 "  --link PATH         also make PATH a symbolic link to it\n"
                 "  --serve PATH        play the device on an existing line instead (the host end\n"
                 "                      of a virtual machine's serial port, for instance)\n"
                 "  --log               print every transfer on the line, as hex with times\n"
                 "%s"
                 "  --help, --version\n",
                 kFaultOptionsHelp);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    FaultModes modes;
    std::string link;
    std::string serve;
    bool log = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string error;
        if (args[i] == "--help") {
            usage(stdout);
            return 0;
        }
        if (args[i] == "--version") {
            std::printf("zelvo-sim %s\n", kVersionText);
            return 0;
        }
        if (args[i] == "--log") {
            log = true;
        } else if (args[i] == "--link" && i + 1 < args.size()) {
            link = args[++i];
        } else if (args[i] == "--serve" && i + 1 < args.size()) {
            serve = args[++i];
        } else if (!parse_fault_option(args, i, modes, error)) {
            std::fprintf(stderr, "zelvo-sim: unknown option %s\n", args[i].c_str());
            usage(stderr);
            return 2;
        }
        if (!error.empty()) {
            std::fprintf(stderr, "zelvo-sim: %s\n", error.c_str());
            return 2;
        }
    }

    // Stop signals are taken by sigwait below, not by handlers.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    DeviceModel model;
    try {
        const LineObserver observer = log ? make_line_log(stdout) : LineObserver{};
        PtyDevice device =
            serve.empty() ? PtyDevice(make_responder(model, modes), observer)
                          : PtyDevice(ExistingLine{serve}, make_responder(model, modes), observer);
        if (!link.empty()) {
            std::error_code ec;
            std::filesystem::remove(link, ec);
            std::filesystem::create_symlink(device.slave_path(), link, ec);
            if (ec) {
                std::fprintf(stderr, "zelvo-sim: cannot link %s: %s\n", link.c_str(),
                             ec.message().c_str());
                return 1;
            }
        }
        std::printf("%s\n", device.slave_path().c_str());
        std::fflush(stdout);
        // Until a stop signal, or the device has gone away (--hangup-after).
        const timespec check_every{0, 100'000'000};
        while (sigtimedwait(&stop_signals, nullptr, &check_every) < 0) {
            if (device.hung_up()) {
                std::fprintf(stderr, "zelvo-sim: the device went away\n");
                break;
            }
        }
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "zelvo-sim: %s\n", e.what());
        return 1;
    }
    if (!link.empty()) {
        std::error_code ec;
        std::filesystem::remove(link, ec);
    }
    return 0;
}
