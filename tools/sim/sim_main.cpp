// zelvo-sim: plays the device on a pseudo-terminal until stopped (Ctrl-C, SIGTERM). Options are
// parsed by CLI11.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "device_line.h"
#include "device_model.h"
#include "fault_modes.h"
#include "fault_options.h"
#include "line_log.h"
#include "replay.h"

using namespace zelvo::sim;

int main(int argc, char** argv) {
    CLI::App app{
        "Plays the Zelvo device on a new pseudo-terminal and prints the path a host opens,\n"
        "until stopped (Ctrl-C, SIGTERM).",
        "zelvo-sim"};
    app.set_version_flag("--version", std::string("zelvo-sim ") + kVersionText);
    FaultModes modes;
    std::string link;
    std::string serve;
    bool log = false;
    app.add_option("--link", link, "also make PATH a symbolic link to it")->type_name("PATH");
    app.add_option("--serve", serve,
                   "play the device on an existing line instead (the host end of a virtual "
                   "machine's serial port, for instance)")
        ->type_name("PATH")
        ->excludes("--link");
    app.add_flag("--log", log, "print every transfer on the line, as hex with times");
    std::string replay;
    auto* replay_option =
        app.add_option("--replay", replay,
                       "act as the device a trace recorded (zelvo --trace FILE): each frame the "
                       "trace shows the host writing gets the bytes that came back, at the same "
                       "offsets")
            ->type_name("TRACEFILE");
    add_fault_options(app, modes, "Fault modes");
    // Makes --replay and each fault option refuse one another. Options are picked by group name,
    // so this must run after add_fault_options and use the same text that was passed to it; an
    // option added to that group is covered without a change here.
    for (auto* option : app.get_options()) {
        if (option->get_group() == "Fault modes") {
            replay_option->excludes(option);
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // exit prints the message and gives 0 for help and version; CLI11's various error codes
        // all become 2.
        return app.exit(e) == 0 ? 0 : 2;
    }

    // Stop signals are taken by sigwait below, not by handlers.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    // Blocked before the device line is built, since any thread started later inherits this mask.
    // A signal that arrives during start-up stays pending until sigtimedwait takes it, instead of
    // ending the process without clean-up.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // Declared ahead of the device line, so it is destroyed after it and outlasts the responder's
    // use there.
    DeviceModel model;
    Responder responder;
    if (!replay.empty()) {
        std::string error;
        auto recording = load_recording(replay, error);
        // An unusable trace ends with the same status as a bad option, before any line is opened.
        if (recording == nullptr) {
            std::fprintf(stderr, "zelvo-sim: %s\n", error.c_str());
            return 2;
        }
        responder = replay_responder(recording);
    } else {
        responder = make_responder(model, modes);
    }
    try {
        const LineObserver observer = log ? make_line_log(stdout) : LineObserver{};
        // Both branches are temporaries of the same type, so the chosen one is built directly in
        // device and nothing is moved or copied.
        DeviceLine device = serve.empty() ? DeviceLine(responder, observer)
                                          : DeviceLine(ExistingLine{serve}, responder, observer);
        // filesystem_error is a system_error too; this inner handler comes first so that the
        // message can name the link.
        if (!link.empty()) {
            try {
                device.publish_as(link);
            } catch (const std::filesystem::filesystem_error& e) {
                std::fprintf(stderr, "zelvo-sim: cannot link %s: %s\n", link.c_str(),
                             e.code().message().c_str());
                return 1;
            }
        }
        // Printed once the link exists, so whoever reads the path can use either name. Without the
        // flush the path would sit in the buffer when stdout is a pipe, and a script waiting for
        // it would hang.
        std::printf("%s\n", device.slave_path().c_str());
        std::fflush(stdout);
        // Until a stop signal, or the device has gone away (--hangup-after).
        const timespec check_every{0, 100'000'000};
        // Gives the signal's number on a stop and -1 after 100 ms without one, so a hang-up is
        // noticed within about a tenth of a second. An interrupted wait also gives -1 and just
        // leads to one more check. Both ways out of the loop end with status 0.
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
    return 0;  // the device line took its link away before it closed
}
