/*
 * Probes several serial ports with one version frame and reports which of them answered. The
 * command line is first reduced to a list of distinct candidates, in the order they will be
 * printed. All candidates are then opened and asked in a single combined exchange, and each gets a
 * result at its own index, whether it answered, stayed silent or failed to open. The exit status
 * tells whether at least one port answered.
 */
#include "find.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "exit_status.h"
#include "failure_output.h"
#include "json_writer.h"
#include "open_failure.h"
#include "port_list.h"

namespace zelvo::cli {
namespace {

// The frame GetVer sends: the device answers it with its version.
constexpr std::string_view kVersionFrame = "\xAA\xFA\xAA\r\n";

// The ports find probes: those given (each once), or with --all every listed port but the
// console. Probing writes a frame to each, so a port nobody named is never probed unasked.
Words find_candidates(const Words& given, bool all) {
    Words candidates;
    // Keeps the first mention of a port and drops later ones: COM3 COM4 COM3 gives COM3 COM4. A
    // port opened twice could find itself busy.
    const auto add = [&candidates](const std::string& port) {
        if (std::find(candidates.begin(), candidates.end(), port) == candidates.end()) {
            candidates.push_back(port);
        }
    };
    for (const std::string& port : given) {
        add(port);
    }
    // Only listed ports are checked against the consoles; a port named by the user was added above
    // without that check.
    if (all) {
        const Words consoles = console_devices();
        for (const auto& port : list_serial_ports()) {
            if (std::find(consoles.begin(), consoles.end(), port.name) == consoles.end()) {
                add(port.name);
            }
        }
    }
    return candidates;
}

// The result for one candidate; error stays 0 both for a reply and for silence, so answered is
// what tells those two apart.
struct Probe {
    std::string outcome;  // the reply, or why there is none
    bool answered = false;
    int error = 0;
};

// Asks every candidate for its version at once: each opened (an open takes microseconds), then
// one exchange on all of them together from this thread, in one read window's time.
std::vector<Probe> probe_all(const Words& candidates, bool purge_first) {
    std::vector<Probe> probes(candidates.size());
    // Owns the ports until the function returns; asked holds plain pointers into it, so it must
    // outlive the exchange and the error lookups after it.
    std::vector<std::unique_ptr<zelvo::Port>> opened(candidates.size());
    std::vector<zelvo::Port*> asked;
    // Maps a place in asked back to its candidate. With three candidates of which the second fails
    // to open, it holds 0 and 2, so exchanged[1] belongs to probes[2].
    std::vector<std::size_t> asked_index;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        try {
            opened[i] = std::make_unique<zelvo::Port>(candidates[i]);
            // Purging comes before the exchange, so that old unread input is not taken for the
            // reply.
            if (purge_first) {
                opened[i]->purge();
            }
            // Reached only when both the open and the purge succeeded; after a throw the port is
            // left out of the exchange and its probe keeps the error.
            asked.push_back(opened[i].get());
            asked_index.push_back(i);
        } catch (const zelvo::PortError& error) {
            probes[i].error = error.code().value();
            probes[i].outcome = is_busy_error(error.code().value())
                                    ? "busy: another program holds it"
                                    : error.what();
        }
    }
    const std::vector<std::string_view> frames(asked.size(), kVersionFrame);
    const auto exchanged = zelvo::exchange_all(asked, frames);
    for (std::size_t k = 0; k < asked.size(); ++k) {
        Probe& probe = probes[asked_index[k]];
        const zelvo::Exchanged& e = exchanged[k];
        // A negative result is a failed exchange, not silence. Its code and text are fetched
        // through the port's handle, so the port must still be open here.
        if (e.result < 0) {
            int32_t error = 0;
            (void)ZelvoLastReadEnd(asked[k]->handle(), &error);
            probe.error = error;
            probe.outcome = ZelvoErrorText(asked[k]->handle());
            continue;
        }
        // Any bytes at all count as an answer; their content is not compared with anything.
        probe.answered = !e.reply.empty();
        probe.outcome = e.reply.empty() ? "no answer within the read window"
                                        : std::string(e.reply.begin(), e.reply.end());
    }
    return probes;
}

}  // namespace

int run_find(const Invocation& invocation) {
    const Options& options = invocation.options;
    Words given = invocation.arguments;
    // --all is recognised only as the first argument; in a later place it would be taken for a
    // port name.
    const bool all = !given.empty() && given.front() == "--all";
    if (all) {
        given.erase(given.begin());
    }
    if (!options.port.empty()) {
        // The port from --port goes first, so it is also reported first.
        given.insert(given.begin(), options.port);
    }
    if (given.empty() && !all) {
        return usage_error(options.mode,
                           "find writes a frame to every port it asks: name them "
                           "(zelvo find PORT...), or give --all for every port `zelvo ports` "
                           "lists, the console excepted");
    }
    const Words candidates = find_candidates(given, all);
    if (candidates.empty()) {
        std::fprintf(stderr, "zelvo: no serial ports to ask (the console is never asked)\n");
        return kNoReply;
    }
    std::vector<Probe> probes = probe_all(candidates, options.purge_first);
    bool any = false;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        Probe& probe = probes[i];
        // Trailing line ends go, so that each port stays on one output line.
        while (!probe.outcome.empty() &&
               (probe.outcome.back() == '\n' || probe.outcome.back() == '\r')) {
            probe.outcome.pop_back();
        }
        any = any || probe.answered;
        if (options.mode == OutputMode::kJson) {
            // A port that did not answer has its reason under "reply", so a reader must look at
            // "answered" first.
            const auto object = JsonObject()
                                    .text("port", candidates[i])
                                    .boolean("answered", probe.answered)
                                    .text("reply", probe.outcome)
                                    .number("errno", probe.error);
            std::printf("%s\n", object.str().c_str());
        } else {
            // Brackets mark a reason as opposed to a reply: COM3: (no answer within the read
            // window).
            std::printf("%s: %s%s\n", candidates[i].c_str(), probe.answered ? "" : "(",
                        (probe.outcome + (probe.answered ? "" : ")")).c_str());
        }
    }
    return any ? kReplied : kNoReply;
}

}  // namespace zelvo::cli
