#include "command_line.h"

#include <CLI/CLI.hpp>
#include <deque>

#include "ZelvoDll.h"
#include "command_table.h"
#include "exit_status.h"
#include "failure_output.h"
#include "fault_options.h"
#include "simulated_device.h"

namespace zelvo::cli {
namespace {

const char kFooter[] =
    "Options may stand before or after the command. The port is a local device or a network\n"
    "serial server (rfc2217://HOST:PORT, socket://HOST:PORT).\n"
    "Exit status: 0 a reply came, 1 the read window was empty, 2 a usage error or refused\n"
    "input, 3 the port could not be opened, 4 the device went away; find: 0 a device answered,\n"
    "1 none did.";
const char kSimulateFooter[] =
    "\n--simulate plays the device in-process on a pseudo-terminal and shows the line on\n"
    "stderr, shaped by the fault modes.";

// What the parser fills for one command before its words are put together.
struct ParsedCommand {
    bool flag = false;
    Words arguments;
    std::vector<std::pair<CLI::Option*, std::string>> options;  // each option, its value
};

void add_command(CLI::App& app, const Command& command, ParsedCommand& parsed, Words& words) {
    auto* sub = app.add_subcommand(std::string(command.name), std::string(command.help));
    if (!command.flag.empty()) {
        sub->add_flag(std::string(command.flag), parsed.flag, std::string(command.flag_help));
    }
    parsed.options.resize(command.options.size());
    for (std::size_t i = 0; i < command.options.size(); ++i) {
        const CommandOption& o = command.options[i];
        parsed.options[i].first =
            sub->add_option(std::string(o.names), parsed.options[i].second, std::string(o.help))
                ->type_name(std::string(o.type));
    }
    if (command.max_arguments > 0) {
        auto* option = sub->add_option(std::string(command.argument_names), parsed.arguments,
                                       std::string(command.argument_help))
                           ->type_name(std::string(command.argument_type));
        if (command.max_arguments != kAnyCount) {
            option->expected(static_cast<int>(command.min_arguments),
                             static_cast<int>(command.max_arguments));
        }
        if (command.min_arguments > 0) {
            option->required();
        }
    }
    sub->callback([&command, &parsed, &words] {
        words = {std::string(command.name)};
        if (parsed.flag) {
            words.emplace_back(command.flag);
        }
        for (std::size_t i = 0; i < command.options.size(); ++i) {
            if (parsed.options[i].first->count() > 0) {
                const std::string_view names = command.options[i].names;
                words.emplace_back(names.substr(0, names.find(',')));
                words.push_back(parsed.options[i].second);
            }
        }
        words.insert(words.end(), parsed.arguments.begin(), parsed.arguments.end());
    });
}

}  // namespace

int parse_command_line(int argc, char** argv, Options& options) {
    CLI::App app{"zelvo: a command-line host for the Zelvo device.", "zelvo"};
    app.set_version_flag("--version", "zelvo " + std::to_string(ZELVO_VERSION_MAJOR) + "." +
                                          std::to_string(ZELVO_VERSION_MINOR) + "." +
                                          std::to_string(ZELVO_VERSION_PATCH));
    app.footer(std::string(kFooter) + (can_simulate() ? kSimulateFooter : ""));
    app.fallthrough();  // options after the command belong to the whole line
    app.require_subcommand(1);
    app.add_option("-p,--port", options.port,
                   "the port: /dev/ttyUSB0, COM3, usb:VVVV:PPPP[:SERIAL], rfc2217://HOST:PORT, "
                   "socket://HOST:PORT")
        ->type_name("NAME");
    if (can_simulate()) {
        app.add_flag("--simulate", options.simulate,
                     "play the device in-process on a pseudo-terminal and show the line");
    }
    app.add_flag("--purge-first", options.purge_first,
                 "discard what arrived unread (a reply later than its window) before each command");
    bool hex = false;
    bool json = false;
    auto* hex_flag = app.add_flag("--hex", hex, "always show replies as a hex dump");
    app.add_flag("--json", json, "one JSON object per reply or failure")->excludes(hex_flag);
    auto* trace_option =
        app.add_option("--trace", options.trace_file,
                       "show every transfer on the line, hex with time stamps, on stderr or in "
                       "FILE")
            ->expected(0, 1)
            ->type_name("[FILE]");
    if (can_simulate()) {
        sim::add_fault_options(app, options.modes, "Fault modes (with --simulate)");
    }
    std::deque<ParsedCommand> parsed;  // each command's parse, at a stable address
    for (const Command& command : command_table()) {
        add_command(app, command, parsed.emplace_back(), options.command);
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // A word that is no command leaves CLI11 short of one; say which word it was.
        if (const auto extra = app.remaining(); app.get_subcommands().empty() && !extra.empty()) {
            return usage_error(OutputMode::kAuto, "unknown command " + extra.front());
        }
        const int status = app.exit(e);
        return status == 0 ? 0 : kUsageOrRefused;
    }
    options.mode = json ? OutputMode::kJson : hex ? OutputMode::kHex : OutputMode::kAuto;
    options.trace = trace_option->count() > 0;
    if (!options.simulate && can_simulate() && sim::any_fault_option(app)) {
        return usage_error(OutputMode::kAuto, "the fault modes need --simulate");
    }
    return -1;
}

}  // namespace zelvo::cli
