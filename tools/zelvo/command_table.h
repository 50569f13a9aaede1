// The tool's commands, one entry each: the parser offers them from here, and a command line or
// a session line runs them from here.
#pragma once

#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "options.h"
#include "zelvo/port.hpp"

namespace zelvo::cli {

// What one run of a command is given.
struct Invocation {
    const Options& options;
    const Words& arguments;       // the words after the command's name
    std::string label;            // the whole command, as its reply is labelled
    zelvo::Port* port = nullptr;  // the open port, for the commands that need one
};

enum class Scope {
    exchange,    // one exchange on the open port; also a line of a session
    session,     // runs on the open port
    standalone,  // opens what it needs itself, or nothing
};

inline constexpr std::size_t kAnyCount = std::numeric_limits<std::size_t>::max();

// An option of one command that takes a value ("-o FILE"); given, it reaches the command as two
// words before its arguments: the option's first name, then the value.
struct CommandOption {
    std::string_view names;  // the parser's names ("-o,--output")
    std::string_view help;
    std::string_view type;  // as the help shows the value ("FILE")
};

struct Command {
    std::string_view name;
    std::string_view help;
    Scope scope;
    int (*run)(const Invocation&);
    std::size_t min_arguments = 0;
    std::size_t max_arguments = 0;         // kAnyCount: no bound
    std::string_view argument_names = {};  // the parser's names of the words ("values")
    std::string_view argument_help = {};
    std::string_view argument_type = {};  // as the help shows them: "FIXED7 VALUE [DIGITS]"
    std::string_view flag = {};           // a flag of its own, then its first word ("--hex")
    std::string_view flag_help = {};
    std::span<const CommandOption> options = {};
};

std::span<const Command> command_table();

// The command of that name, or null.
const Command* find_command(std::string_view name);

// Runs one exchange command given as words (name first), as a command line or a session line
// does: its arguments checked against the table, the port purged first with --purge-first, the
// library's refusals and a device going away turned into their exit statuses, each with its own
// reason.
int run_exchange_line(zelvo::Port& port, const Words& words, const Options& options);

}  // namespace zelvo::cli
