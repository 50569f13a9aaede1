// zelvo: a command-line host for the device, built on the library's public headers alone: the
// command line is parsed (command_line.cpp) and its command run from the command table.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "command_line.h"
#include "command_table.h"
#include "exit_status.h"
#include "failure_output.h"
#include "line_trace.h"
#include "simulated_device.h"
#include "stop_signals.h"
#include "zelvo/port.hpp"

namespace {

using namespace zelvo::cli;

int run(const Options& options, LineTrace& trace) {
    const Command& command = *find_command(options.command[0]);
    const Words arguments(options.command.begin() + 1, options.command.end());
    const std::string label = join_words(options.command);
    if (command.scope == Scope::standalone) {
        return command.run({options, arguments, label});
    }
    if (options.simulate == !options.port.empty()) {
        return usage_error(options.mode, can_simulate() ? "give either --port NAME or --simulate"
                                                        : "give --port NAME");
    }
    if (options.trace && !trace.start(options.trace_file)) {
        return usage_error(options.mode, "cannot write the trace to " + options.trace_file + ": " +
                                             std::strerror(errno));
    }
    std::string port = options.port;
    std::unique_ptr<SimulatedDevice> device;
    if (options.simulate) {
        device = start_simulated_device(options.modes);
        port = device->port();
        std::fprintf(stderr, "simulated device on %s\n", port.c_str());
    }
    try {
        zelvo::Port device_port(port);
        trace.follow(device_port);
        stop_closes(device_port.handle(), trace.file());
        return command.scope == Scope::session
                   ? command.run({options, arguments, label, &device_port})
                   : run_exchange_line(device_port, options.command, options);
    } catch (const zelvo::PortError& error) {
        return cannot_open(options.mode, port, error);
    }
}

}  // namespace

// Output that could not be written (a full disk, /dev/full, a closed pipe) is a failure.
int main(int argc, char** argv) {
    Options options;
    LineTrace trace;
    int status = parse_command_line(argc, argv, options);
    if (status < 0) {
        stop_on_signals(options.mode);
        status = run(options, trace);
        stop_closes(nullptr, trace.file());  // the port is closed; a stop now only reports
    }
    for (const auto& [file, what] :
         {std::pair{stdout, "the output"}, std::pair{trace.file(), "the trace"}}) {
        if (file != nullptr && (std::fflush(file) != 0 || std::ferror(file) != 0)) {
            const int error =
                file == trace.file() && trace.first_error() != 0 ? trace.first_error() : errno;
            std::fprintf(stderr, "zelvo: cannot write %s: %s\n", what, std::strerror(error));
            return status == 0 ? kNoReply : status;
        }
    }
    return status;
}
