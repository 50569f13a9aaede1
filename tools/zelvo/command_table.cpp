/*
 * Holds the fixed table of subcommands and runs those that are a single exchange on an open port.
 * Each entry ties a name to a handler, a scope and a range of word counts, and both the lookup and
 * the run below read that one array. A command given as words is looked up, checked for scope and
 * word count, then handed to its handler as an Invocation; a refusal or a lost device comes back
 * as an exit status. Entries of the other scopes are turned away here, and main calls their
 * handlers directly.
 */
#include "command_table.h"

#include <algorithm>
#include <cstdio>

#include "device_commands.h"
#include "exit_status.h"
#include "failure_output.h"
#include "find.h"
#include "ports_command.h"
#include "session.h"
#include "timeline_command.h"

namespace zelvo::cli {
namespace {

// In the order the help lists them.
constexpr Command kCommands[] = {
    {.name = "version",
     .help = "ask the device its version",
     .scope = Scope::exchange,
     .run = run_exchange<&zelvo::Port::version>},
    {.name = "settings",
     .help = "read the settings the device holds",
     .scope = Scope::exchange,
     .run = run_exchange<&zelvo::Port::settings>},
    {.name = "defaults",
     .help = "restore the device's default settings",
     .scope = Scope::exchange,
     .run = run_exchange<&zelvo::Port::defaults>},
    {.name = "read", .help = "read one window", .scope = Scope::exchange, .run = run_read},
    {.name = "session",
     .help = "open once, run the commands on standard input, one a line",
     .scope = Scope::session,
     .run = run_session},
    {.name = "ports",
     .help = "list the serial ports of this machine (no port needed)",
     .scope = Scope::standalone,
     .run = run_ports},
    {.name = "find",
     .help = "ask the ports given (or with --all every port `ports` lists but the console) for "
             "the device's version, all at once",
     .scope = Scope::standalone,
     .run = run_find,
     .max_arguments = kAnyCount,
     .argument_names = "--candidates,ports",
     .argument_help = "the ports to ask",
     .argument_type = "PORT ...",
     .flag = "--all",
     .flag_help = "ask every listed port, the console excepted"},
    {.name = "timeline",
     .help = "draw a trace (zelvo --trace FILE) as a page: one HTML file, no port needed",
     .scope = Scope::standalone,
     .run = run_timeline,
     .min_arguments = 1,
     .max_arguments = 1,
     .argument_names = "trace",
     .argument_help = "the trace file to draw",
     .argument_type = "TRACE",
     .options = kTimelineOptions},
    {.name = "write",
     .help = "write settings: seven digits, a byte (decimal or 0x hex), then any number of digits",
     .scope = Scope::exchange,
     .run = run_write,
     .min_arguments = 2,
     .max_arguments = 3,
     .argument_names = "values",
     .argument_help = "FIXED7 VALUE [DIGITS]",
     .argument_type = "FIXED7 VALUE [DIGITS]"},
    {.name = "send",
     .help = "send a raw frame (CR LF added unless present)",
     .scope = Scope::exchange,
     .run = run_send,
     .min_arguments = 1,
     .max_arguments = kAnyCount,
     .argument_names = "text",
     .argument_help = "the frame",
     .argument_type = "TEXT ...",
     .flag = "--hex",
     .flag_help = "TEXT is pairs of hex digits"},
};

}  // namespace

// The span views an array with static storage, so it and the pointers find_command returns stay
// valid for the whole run.
std::span<const Command> command_table() {
    return kCommands;
}

// Compares whole names, case included, so "Read" or "rea" gives null. If two entries shared a
// name, the earlier one would win.
const Command* find_command(std::string_view name) {
    const auto found = std::find_if(std::begin(kCommands), std::end(kCommands),
                                    [name](const Command& c) { return c.name == name; });
    return found == std::end(kCommands) ? nullptr : found;
}

// Precondition: words holds at least the command's name, since words[0] and begin() + 1 are used
// straight away.
int run_exchange_line(zelvo::Port& port, const Words& words, const Options& options) {
    const Words arguments(words.begin() + 1, words.end());
    // Invocation keeps references to options and arguments, so arguments is a named local that
    // outlives the handler's run. The label is built before the lookup because the usage message
    // needs it too.
    const Invocation invocation{options, arguments, join_words(words), &port};
    const Command* command = find_command(words[0]);
    // An entry without counts has 0 and 0 and takes no words: "version x" fails on 1 > 0, while
    // "write" passes with 2 or 3. kAnyCount is the largest size_t, so no count exceeds it.
    // Handlers index their words relying on this check.
    if (command == nullptr || command->scope != Scope::exchange ||
        arguments.size() < command->min_arguments || arguments.size() > command->max_arguments) {
        return usage_error(options.mode, "unknown command or wrong arguments: " + invocation.label);
    }
    try {
        // Inside the try, so a DeviceGone thrown by the purge is reported like one from the
        // exchange itself.
        if (options.purge_first) {
            port.purge();
        }
        return command->run(invocation);
    } catch (const zelvo::DeviceGone& gone) {
        // The library's reason, as the JSON object gives it: one message for one event.
        std::fprintf(stderr, "zelvo: %s\n", gone.what());
        report_failure(options.mode, "device gone", gone.what(), gone.code().value());
        return kDeviceGone;
    } catch (const zelvo::Refused& refused) {
        std::fprintf(stderr, "zelvo: refused: %s\n", refused.what());
        report_failure(options.mode, "refused", refused.what());
        return kUsageOrRefused;
    }
}

}  // namespace zelvo::cli
