// Windows: the console's control handler, which the system runs on a thread of its own, stops
// the tool.
#include <windows.h>

#include <atomic>
#include <string>

#include "failure_output.h"
#include "stop_signals.h"

namespace zelvo::cli {
namespace {

std::atomic<ZelvoPort*> g_port{nullptr};
std::atomic<std::FILE*> g_trace{nullptr};
OutputMode g_mode = OutputMode::kAuto;

BOOL WINAPI stop(DWORD event) {
    // Ctrl-C and Ctrl-Break stand for SIGINT, the console's close and the session's end for
    // SIGTERM.
    const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    _lock_file(stdout);
    if (ZelvoPort* port = g_port.exchange(nullptr)) {
        ZelvoCancel(port);
        ZelvoClose(port);
    }
    if (std::FILE* trace = g_trace.load()) {
        std::fflush(trace);
    }
    const std::string reason = interrupt ? "interrupted by Ctrl-C" : "interrupted by the console";
    std::fflush(stdout);
    report_failure(g_mode, "interrupted", reason);
    std::fflush(stdout);
    std::fprintf(stderr, "zelvo: %s\n", reason.c_str());
    std::fflush(stderr);
    ExitProcess(interrupt ? 130 : 143);
}

}  // namespace

void stop_on_signals(OutputMode mode) {
    g_mode = mode;
    SetConsoleCtrlHandler(stop, TRUE);
}

void stop_closes(ZelvoPort* port, std::FILE* trace) {
    g_trace.store(trace);
    g_port.store(port);
}

}  // namespace zelvo::cli
