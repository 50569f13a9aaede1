// zelvo: a command-line host for the device, built on the library's public C++ wrapper alone.
// Options are parsed by CLI11 (Debian's libcli11-dev, header-only): subcommands, options before
// or after them, --port=P and -p P, and help text generated from the definitions.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ZelvoDll.h"
#include "commands/command_frame.h"
#include "fault_modes.h"
#include "fault_options.h"
#include "line_log.h"
#include "open_failure.h"
#include "port_list.h"
#include "reply_output.h"
#include "simulated_device.h"
#include "zelvo/port.hpp"

namespace {

using zelvo::cli::OutputMode;
using zelvo::cli::ReplyRecord;
using Words = std::vector<std::string>;

// Exit statuses.
constexpr int kReplied = 0;
constexpr int kNoReply = 1;
constexpr int kUsageOrRefused = 2;
constexpr int kCannotOpen = 3;
constexpr int kDeviceGone = 4;

const char kFooter[] =
    "Options may stand before or after the command. The port is a local device or a network\n"
    "serial server (rfc2217://HOST:PORT, socket://HOST:PORT).\n"
    "Exit status: 0 a reply came, 1 the read window was empty, 2 a usage error or refused\n"
    "input, 3 the port could not be opened, 4 the device went away; find: 0 a device answered,\n"
    "1 none did.";
const char kSimulateFooter[] =
    "\n--simulate plays the device in-process on a pseudo-terminal and shows the line on\n"
    "stderr, shaped by the fault modes.";

// With --json, failures are objects on stdout too (besides the text on stderr).
bool g_json_failures = false;

void json_failure(const char* error, const std::string& reason, int code = 0) {
    if (g_json_failures) {
        std::printf("{\"error\":\"%s\",\"errno\":%d,\"reason\":%s}\n", error, code,
                    zelvo::cli::json_string(reason).c_str());
    }
}

int usage_error(const std::string& message) {
    std::fprintf(stderr, "zelvo: %s\n(zelvo --help for usage)\n", message.c_str());
    json_failure("usage", message);
    return kUsageOrRefused;
}

std::string join(const Words& words, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < words.size(); ++i) {
        out += (i > from ? " " : "") + words[i];
    }
    return out;
}

bool parse_hex(const std::string& text, std::vector<std::uint8_t>& out) {
    std::string digits;
    for (char c : text) {
        if (c != ' ' && c != ':') {
            digits.push_back(c);
        }
    }
    if (digits.empty() || digits.size() % 2 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = digits.substr(i, 2);
        const long value = std::strtol(pair.c_str(), &end, 16);
        if (*end != '\0' || pair[0] == '-' || pair[0] == '+') {
            return false;
        }
        out.push_back(static_cast<std::uint8_t>(value));
    }
    return true;
}

bool parse_byte(const std::string& text, std::uint8_t& out) {
    const bool hex = text.size() > 2 && (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0);
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") !=
                              std::string::npos) {
        return false;
    }
    const unsigned long value = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
    if (value > 0xFF) {
        return false;
    }
    out = static_cast<std::uint8_t>(value);
    return true;
}

// --trace: every transfer on the line, as the simulator's log shows it, from the library's own
// trace of the port (ZelvoSetTrace): each frame the port took, each run of bytes as it came,
// nothing for a frame that was refused or a device that had gone.
zelvo::sim::LineObserver g_trace;
// The first error writing the trace: it is written inside the library's calls, which keep their
// own errno, so the error is kept here for the check at the end.
int g_trace_error = 0;
// The trace's file, checked at the end like standard output.
std::FILE* g_trace_file = nullptr;

void follow_line(zelvo::Port& port) {
    if (!g_trace) {
        return;
    }
    const auto opened = zelvo::sim::Clock::now();
    port.set_trace([opened](zelvo::TraceEvent event, std::span<const std::uint8_t> data, int32_t,
                            std::chrono::microseconds when) {
        if (event == zelvo::TraceEvent::write || event == zelvo::TraceEvent::received) {
            errno = 0;
            g_trace(event == zelvo::TraceEvent::write ? zelvo::sim::Direction::to_device
                                                      : zelvo::sim::Direction::to_host,
                    std::vector<std::uint8_t>(data.begin(), data.end()), opened + when);
            if (g_trace_error == 0 && g_trace_file != nullptr && std::ferror(g_trace_file) != 0) {
                g_trace_error = errno;
            }
        }
    });
}

// Prints one reply and gives the exit status it stands for.
int finish(std::vector<std::uint8_t> bytes, const std::string& label,
           std::chrono::steady_clock::time_point start, OutputMode mode) {
    ReplyRecord record;
    record.command = label;
    record.milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    record.bytes = std::move(bytes);
    zelvo::cli::print_reply(stdout, record, mode);
    std::fflush(stdout);
    return record.bytes.empty() ? kNoReply : kReplied;
}

int run_exchange(zelvo::Port& port, const Words& words, OutputMode mode);

// --purge-first: each command starts with the port's unread input discarded.
bool g_purge_first = false;

// One command; the library's refusals and a device going away become their exit statuses, each
// with its own reason.
int run_command(zelvo::Port& port, const Words& words, OutputMode mode) {
    try {
        if (g_purge_first) {
            port.purge();
        }
        return run_exchange(port, words, mode);
    } catch (const zelvo::DeviceGone& gone) {
        // The library's reason, as the JSON object gives it: one message for one event.
        std::fprintf(stderr, "zelvo: %s\n", gone.what());
        json_failure("device gone", gone.what(), gone.code().value());
        return kDeviceGone;
    } catch (const zelvo::Refused& refused) {
        std::fprintf(stderr, "zelvo: refused: %s\n", refused.what());
        json_failure("refused", refused.what());
        return kUsageOrRefused;
    }
}

int run_exchange(zelvo::Port& port, const Words& words, OutputMode mode) {
    const std::string label = join(words, 0);
    const std::string& name = words[0];
    const auto start = std::chrono::steady_clock::now();
    if (name == "version" && words.size() == 1) {
        return finish((port.version()), label, start, mode);
    }
    if (name == "settings" && words.size() == 1) {
        return finish((port.settings()), label, start, mode);
    }
    if (name == "defaults" && words.size() == 1) {
        return finish((port.defaults()), label, start, mode);
    }
    if (name == "read" && words.size() == 1) {
        return finish((port.read()), label, start, mode);
    }
    if (name == "write" && (words.size() == 3 || words.size() == 4)) {
        std::uint8_t value = 0;
        if (words[1].size() != 7) {
            return usage_error("FIXED7 must be exactly seven digits");
        }
        if (!parse_byte(words[2], value)) {
            return usage_error("VALUE must be a byte: 0 to 255, or 0x00 to 0xFF");
        }
        const std::string digits = words.size() == 4 && words[3] != "-" ? words[3] : "";
        return finish((port.write_settings(words[1], value, digits)), label, start, mode);
    }
    if (name == "send" && words.size() >= 2) {
        std::vector<std::uint8_t> frame;
        if (words[1] == "--hex") {
            if (!parse_hex(join(words, 2), frame)) {
                return usage_error("send --hex needs pairs of hex digits");
            }
        } else {
            const std::string text = join(words, 1);
            frame.assign(text.begin(), text.end());
        }
        const bool terminated =
            frame.size() >= 2 && frame[frame.size() - 2] == '\r' && frame.back() == '\n';
        if (!terminated) {
            frame.push_back('\r');
            frame.push_back('\n');
        }
        // One frame: bytes after its first CR LF would not be sent, so nothing is.
        for (std::size_t i = 0; i + 2 < frame.size(); ++i) {
            if (frame[i] == '\r' && frame[i + 1] == '\n') {
                return usage_error(
                    "send takes one frame: bytes follow its first CR LF "
                    "(send each frame in turn)");
            }
        }
        port.write(frame);
        return finish((port.read()), label, start, mode);
    }
    return usage_error("unknown command or wrong arguments: " + label);
}

int run_ports(OutputMode mode) {
    const auto ports = zelvo::cli::list_serial_ports();
    if (mode == OutputMode::kJson) {
        std::string out = "[";
        for (std::size_t i = 0; i < ports.size(); ++i) {
            out += (i > 0 ? "," : "") + zelvo::cli::to_json(ports[i]);
        }
        std::printf("%s]\n", out.c_str());
    } else if (ports.empty()) {
        std::printf("no serial ports\n");
    }
    for (const auto& port : ports) {
        if (mode != OutputMode::kJson) {
            std::printf("%s\n", zelvo::cli::describe(port).c_str());
        }
    }
    return kReplied;
}

// The ports find probes: those given (each once), or with --all every listed port but the
// console. Probing writes a frame to each, so a port nobody named is never probed unasked.
Words find_candidates(const Words& given, bool all) {
    Words candidates;
    const auto add = [&candidates](const std::string& port) {
        if (std::find(candidates.begin(), candidates.end(), port) == candidates.end()) {
            candidates.push_back(port);
        }
    };
    for (const std::string& port : given) {
        add(port);
    }
    if (all) {
        const Words consoles = zelvo::cli::console_devices();
        for (const auto& port : zelvo::cli::list_serial_ports()) {
            if (std::find(consoles.begin(), consoles.end(), port.path) == consoles.end()) {
                add(port.path);
            }
        }
    }
    return candidates;
}

// Asks every candidate for its version at once: each opened (an open takes microseconds), then
// one exchange on all of them together from this thread, in one read window's time.
int run_find(const Words& candidates, OutputMode mode) {
    if (candidates.empty()) {
        std::fprintf(stderr, "zelvo: no serial ports to ask (the console is never asked)\n");
        return kNoReply;
    }
    struct Probe {
        std::string outcome;  // the reply, or why there is none
        bool answered = false;
        int error = 0;
    };
    std::vector<Probe> probes(candidates.size());
    std::vector<std::unique_ptr<zelvo::Port>> opened(candidates.size());
    std::vector<zelvo::Port*> asked;
    std::vector<std::size_t> asked_index;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        try {
            opened[i] = std::make_unique<zelvo::Port>(candidates[i]);
            if (g_purge_first) {
                opened[i]->purge();
            }
            asked.push_back(opened[i].get());
            asked_index.push_back(i);
        } catch (const zelvo::PortError& error) {
            probes[i].error = error.code().value();
            probes[i].outcome = zelvo::cli::is_busy_error(error.code().value())
                                    ? "busy: another program holds it"
                                    : error.what();
        }
    }
    const auto frame = zelvo::commands::command_frame(zelvo::commands::kGetVersionCode);
    const std::string_view version(reinterpret_cast<const char*>(frame.bytes.data()), frame.size);
    const std::vector<std::string_view> frames(asked.size(), version);
    const auto exchanged = zelvo::exchange_all(asked, frames);
    for (std::size_t k = 0; k < asked.size(); ++k) {
        Probe& probe = probes[asked_index[k]];
        const zelvo::Exchanged& e = exchanged[k];
        if (e.result < 0) {
            int32_t error = 0;
            (void)ZelvoLastReadEnd(asked[k]->handle(), &error);
            probe.error = error;
            probe.outcome = ZelvoErrorText(asked[k]->handle());
            continue;
        }
        probe.answered = !e.reply.empty();
        probe.outcome = e.reply.empty() ? "no answer within the read window"
                                        : std::string(e.reply.begin(), e.reply.end());
    }
    bool any = false;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        Probe& probe = probes[i];
        while (!probe.outcome.empty() &&
               (probe.outcome.back() == '\n' || probe.outcome.back() == '\r')) {
            probe.outcome.pop_back();
        }
        any = any || probe.answered;
        if (mode == OutputMode::kJson) {
            std::printf("{\"port\":%s,\"answered\":%s,\"reply\":%s,\"errno\":%d}\n",
                        zelvo::cli::json_string(candidates[i]).c_str(),
                        probe.answered ? "true" : "false",
                        zelvo::cli::json_string(probe.outcome).c_str(), probe.error);
        } else {
            std::printf("%s: %s%s\n", candidates[i].c_str(), probe.answered ? "" : "(",
                        (probe.outcome + (probe.answered ? "" : ")")).c_str());
        }
    }
    return any ? kReplied : kNoReply;
}

// A failed open, with what to do about it; with --json also as an object on stdout.
int cannot_open(const std::string& port, const zelvo::PortError& error, OutputMode mode) {
    const int code = error.code().value();
    const std::string advice = zelvo::cli::open_failure_advice(port, code);
    std::fprintf(stderr, "zelvo: %s\n%s%s", error.what(), advice.c_str(),
                 advice.empty() ? "" : "\n");
    if (mode == OutputMode::kJson) {
        std::printf(
            "{\"error\":\"cannot open\",\"port\":%s,\"errno\":%d,\"reason\":%s,"
            "\"advice\":%s}\n",
            zelvo::cli::json_string(port).c_str(), code,
            zelvo::cli::json_string(error.what()).c_str(), zelvo::cli::json_string(advice).c_str());
    }
    return kCannotOpen;
}

Words split_words(const std::string& line) {
    std::istringstream in(line);
    Words words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

int run_session(zelvo::Port& port, OutputMode mode) {
    int worst = kReplied;
    for (std::string line; std::getline(std::cin, line);) {
        const Words words = split_words(line);
        if (words.empty() || words[0][0] == '#') {
            continue;
        }
        if (words[0] == "session") {
            worst = std::max(worst, usage_error("a session cannot hold a session"));
            continue;
        }
        if (mode != OutputMode::kJson) {
            std::printf("> %s\n", join(words, 0).c_str());
            std::fflush(stdout);
        }
        worst = std::max(worst, run_command(port, words, mode));
    }
    return worst;
}

}  // namespace

// The command line, parsed by CLI11: the options, and the command as the words a session line
// would hold (run_command takes both the same way).
struct CommandLine {
    std::string port;
    bool simulate = false;
    bool hex = false;
    bool json = false;
    bool trace = false;
    bool find_all = false;
    std::string trace_file;
    zelvo::sim::FaultModes modes;
    Words command;
};

int parse_command_line(int argc, char** argv, CommandLine& line) {
    CLI::App app{"zelvo: a command-line host for the Zelvo device.", "zelvo"};
    app.set_version_flag("--version", "zelvo " + std::to_string(ZELVO_VERSION_MAJOR) + "." +
                                          std::to_string(ZELVO_VERSION_MINOR) + "." +
                                          std::to_string(ZELVO_VERSION_PATCH));
    app.footer(std::string(kFooter) + (zelvo::cli::can_simulate() ? kSimulateFooter : ""));
    app.fallthrough();  // options after the command belong to the whole line
    app.require_subcommand(1);
    app.add_option("-p,--port", line.port,
                   "the port: /dev/ttyUSB0, COM3, usb:VVVV:PPPP[:SERIAL], rfc2217://HOST:PORT, "
                   "socket://HOST:PORT")
        ->type_name("NAME");
    if (zelvo::cli::can_simulate()) {
        app.add_flag("--simulate", line.simulate,
                     "play the device in-process on a pseudo-terminal and show the line");
    }
    app.add_flag("--purge-first", g_purge_first,
                 "discard what arrived unread (a reply later than its window) before each command");
    auto* hex = app.add_flag("--hex", line.hex, "always show replies as a hex dump");
    app.add_flag("--json", line.json, "one JSON object per reply or failure")->excludes(hex);
    auto* trace_option =
        app.add_option("--trace", line.trace_file,
                       "show every transfer on the line, hex with time stamps, on stderr or in "
                       "FILE")
            ->expected(0, 1)
            ->type_name("[FILE]");
    if (zelvo::cli::can_simulate()) {
        zelvo::sim::add_fault_options(app, line.modes, "Fault modes (with --simulate)");
    }

    std::vector<std::string> arguments;
    const auto command = [&](const char* name, const char* help) {
        auto* sub = app.add_subcommand(name, help);
        sub->callback([&line, name, &arguments] {
            line.command = {name};
            line.command.insert(line.command.end(), arguments.begin(), arguments.end());
        });
        return sub;
    };
    command("version", "ask the device its version");
    command("settings", "read the settings the device holds");
    command("defaults", "restore the device's default settings");
    command("read", "read one window");
    command("session", "open once, run the commands on standard input, one a line");
    command("ports", "list the serial ports of this machine (no port needed)");
    auto* find = command("find",
                         "ask the ports given (or with --all every port `ports` lists but "
                         "the console) for the device's version, all at once");
    find->add_option("--candidates,ports", arguments, "the ports to ask")->type_name("PORT ...");
    find->add_flag("--all", line.find_all, "ask every listed port, the console excepted");
    auto* write = command("write",
                          "write settings: seven digits, a byte (decimal or 0x hex), "
                          "then any number of digits");
    write->add_option("values", arguments, "FIXED7 VALUE [DIGITS]")
        ->expected(2, 3)
        ->required()
        ->type_name("FIXED7 VALUE [DIGITS]");
    auto* send = command("send", "send a raw frame (CR LF added unless present)");
    bool send_hex = false;
    send->add_flag("--hex", send_hex, "TEXT is pairs of hex digits");
    send->add_option("text", arguments, "the frame")->required()->type_name("TEXT ...");
    send->callback([&] {
        line.command = {"send"};
        if (send_hex) {
            line.command.push_back("--hex");
        }
        line.command.insert(line.command.end(), arguments.begin(), arguments.end());
    });
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // A word that is no command leaves CLI11 short of one; say which word it was.
        if (const auto extra = app.remaining(); app.get_subcommands().empty() && !extra.empty()) {
            return usage_error("unknown command " + extra.front());
        }
        const int status = app.exit(e);
        return status == 0 ? 0 : kUsageOrRefused;
    }
    line.trace = trace_option->count() > 0;
    if (!line.simulate && zelvo::cli::can_simulate() && zelvo::sim::any_fault_option(app)) {
        return usage_error("the fault modes need --simulate");
    }
    return -1;
}

int run(int argc, char** argv);

// Output that could not be written (a full disk, /dev/full, a closed pipe) is a failure.
int main(int argc, char** argv) {
    const int status = run(argc, argv);
    for (const auto& [file, what] :
         {std::pair{stdout, "the output"}, std::pair{g_trace_file, "the trace"}}) {
        if (file != nullptr && (std::fflush(file) != 0 || std::ferror(file) != 0)) {
            const int error = file == g_trace_file && g_trace_error != 0 ? g_trace_error : errno;
            std::fprintf(stderr, "zelvo: cannot write %s: %s\n", what, std::strerror(error));
            return status == 0 ? kNoReply : status;
        }
    }
    return status;
}

int run(int argc, char** argv) {
    CommandLine line;
    if (const int status = parse_command_line(argc, argv, line); status >= 0) {
        return status;
    }
    g_json_failures = line.json;
    const OutputMode mode = line.json  ? OutputMode::kJson
                            : line.hex ? OutputMode::kHex
                                       : OutputMode::kAuto;
    const Words& command = line.command;
    std::string port = line.port;
    const bool simulate = line.simulate;
    if (command[0] == "ports") {
        return run_ports(mode);
    }
    if (command[0] == "find") {
        Words given(command.begin() + 1, command.end());
        if (!port.empty()) {
            given.insert(given.begin(), port);
        }
        if (given.empty() && !line.find_all) {
            return usage_error(
                "find writes a frame to every port it asks: name them "
                "(zelvo find PORT...), or give --all for every port `zelvo ports` "
                "lists, the console excepted");
        }
        return run_find(find_candidates(given, line.find_all), mode);
    }
    if (simulate == !port.empty()) {
        return usage_error(zelvo::cli::can_simulate() ? "give either --port NAME or --simulate"
                                                      : "give --port NAME");
    }

    if (line.trace) {
        std::FILE* out =
            line.trace_file.empty() ? stderr : std::fopen(line.trace_file.c_str(), "w");
        if (out == nullptr) {
            return usage_error("cannot write the trace to " + line.trace_file + ": " +
                               std::strerror(errno));
        }
        g_trace = zelvo::sim::make_line_log(out);  // the file stays open until the tool ends
        g_trace_file = out;
    }

    std::unique_ptr<zelvo::cli::SimulatedDevice> device;
    if (simulate) {
        device = zelvo::cli::start_simulated_device(line.modes);
        port = device->port();
        std::fprintf(stderr, "simulated device on %s\n", port.c_str());
    }
    try {
        zelvo::Port device_port(port);
        follow_line(device_port);
        return command[0] == "session" ? run_session(device_port, mode)
                                       : run_command(device_port, command, mode);
    } catch (const zelvo::PortError& error) {
        return cannot_open(port, error, mode);
    }
}
