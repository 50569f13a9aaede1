/*
 * Turns argv into an Options value or an exit status. parse_command_line registers the line-wide
 * options, then add_command builds a subcommand from each entry of the command table. During the
 * parse the chosen subcommand's callback puts its words back together in options.command, in a
 * fixed order whatever order they were typed in. A refused line is reworded by in_the_tools_words
 * and ends in usage_error.
 */
#include "command_line.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <deque>
#include <string>
#include <string_view>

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
    "input, 3 the port could not be opened, 4 the device went away; session: the worst of its\n"
    "lines' statuses; find: 0 a device answered, 1 none did. Every failure is a line on stderr\n"
    "and, with --json, one object on stdout.";
// Appended straight to kFooter, which has no final newline, hence the one at the start.
const char kSimulateFooter[] =
    "\n--simulate plays the device in-process on a pseudo-terminal and shows the line on\n"
    "stderr, shaped by the fault modes.";

// What the parser fills for one command before its words are put together.
struct ParsedCommand {
    bool flag = false;
    Words arguments;
    // The Option pointer is kept because its count tells an option that was not given from one
    // given an empty value.
    std::vector<std::pair<CLI::Option*, std::string>> options;  // each option, its value
};

// The callback registered here keeps references to command, parsed and words, so all three must
// live until app.parse has returned.
void add_command(CLI::App& app, const Command& command, ParsedCommand& parsed, Words& words) {
    auto* sub = app.add_subcommand(std::string(command.name), std::string(command.help));
    if (!command.flag.empty()) {
        sub->add_flag(std::string(command.flag), parsed.flag, std::string(command.flag_help));
    }
    // Sized once, before the loop, because add_option binds to each element's string; growing the
    // vector later would move the strings and leave the parser writing to dead ones.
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
        // With kAnyCount the vector option keeps the parser's own default of taking as many words
        // as follow.
        if (command.max_arguments != kAnyCount) {
            option->expected(static_cast<int>(command.min_arguments),
                             static_cast<int>(command.max_arguments));
        }
        if (command.min_arguments > 0) {
            option->required();
        }
    }
    // Runs inside app.parse once this subcommand has been parsed. The words come out as name,
    // flag, option and value pairs, then positional arguments.
    sub->callback([&command, &parsed, &words] {
        words = {std::string(command.name)};
        if (parsed.flag) {
            words.emplace_back(command.flag);
        }
        for (std::size_t i = 0; i < command.options.size(); ++i) {
            if (parsed.options[i].first->count() > 0) {
                const std::string_view names = command.options[i].names;
                // The first spelling stands for the option however it was typed: names of
                // "-n,--number" would give "-n". Without a comma, find returns npos and the whole
                // string is used.
                words.emplace_back(names.substr(0, names.find(',')));
                words.push_back(parsed.options[i].second);
            }
        }
        words.insert(words.end(), parsed.arguments.begin(), parsed.arguments.end());
    });
}

// The parser's complaint in the tool's words: which word or option, and what is wrong with it.
std::string lower_first(std::string text) {
    if (!text.empty()) {
        // The cast matters: std::tolower is undefined for a negative char, which a non-ASCII byte
        // can be.
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

// Picks the wording by exception type, then cuts the details out of CLI11's message text, so it
// depends on that library's "NAME: reason" and "NAME is required" shapes. A message without the
// expected separator is used whole.
std::string in_the_tools_words(const CLI::ParseError& error) {
    const std::string what = error.what();
    const auto after_colon = [&what] {
        const auto colon = what.find(": ");
        return lower_first(colon == std::string::npos ? what : what.substr(colon + 2));
    };
    const auto before_colon = [&what] { return what.substr(0, what.find(':')); };
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        const std::string words = after_colon();
        return (words.starts_with('-') ? "unknown option " : "unexpected argument ") + words;
    }
    if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
        return "--hex and --json cannot be given together";
    }
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
        if (what.find("subcommand") != std::string::npos) {
            return "no command given";
        }
        return "missing " + what.substr(0, what.find(" is required"));
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
        const std::string name = before_colon();
        return name.starts_with('-') ? name + " needs a value"
                                     : "wrong number of " + name + ": " + after_colon();
    }
    if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr ||
        dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) {
        std::string reason = after_colon();
        // The reason was already lowered by after_colon, so "--delay: Value 9 not in range"
        // becomes "bad value for --delay: 9 not in range".
        if (reason.starts_with("value ")) {
            reason.erase(0, 6);
        }
        return "bad value for " + before_colon() + ": " + reason;
    }
    return lower_first(what);
}

// Whether the line asks for JSON: read from the words themselves, since a line the parser
// refused may leave its flags unset.
bool asks_for_json(int argc, char** argv) {
    // Stops at "--", since the words after it are positional and a "--json" there is not the flag.
    for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
        if (std::string_view(argv[i]) == "--json") {
            return true;
        }
    }
    return false;
}

}  // namespace

// Returns -1 when the line was accepted and the caller should go on with options; other returns
// are the status to exit with.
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
    // Where simulation is not possible the flag is never registered, so --simulate is refused like
    // any other unknown option.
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
    // FILE may be left out, so whether tracing is on is read from the option's count below, not
    // from trace_file.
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
    } catch (const CLI::Success& e) {  // help or the version, asked for
        // Success derives from ParseError, so its handler has to come first. exit prints the
        // requested text and returns 0.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        const OutputMode mode = asks_for_json(argc, argv) ? OutputMode::kJson : OutputMode::kAuto;
        // A word that is no command leaves CLI11 short of one; say which word it was.
        if (const auto extra = app.remaining(); app.get_subcommands().empty() && !extra.empty()) {
            return usage_error(mode, "unknown command " + extra.front());
        }
        return usage_error(mode, in_the_tools_words(e));
    }
    // The excludes rule above has already refused --hex together with --json, so at most one of
    // the two is set here.
    options.mode = json ? OutputMode::kJson : hex ? OutputMode::kHex : OutputMode::kAuto;
    options.trace = trace_option->count() > 0;
    // can_simulate is tested before any_fault_option because CLI11's count throws for a name that
    // was never registered, and the fault options exist only when simulation does.
    if (!options.simulate && can_simulate() && sim::any_fault_option(app)) {
        return usage_error(options.mode, "the fault modes need --simulate");
    }
    return -1;
}

}  // namespace zelvo::cli
