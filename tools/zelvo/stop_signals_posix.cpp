// POSIX: the stop signals are blocked in every thread and taken by one thread of their own
// (sigwait), which stops the tool; no handler runs inside the library.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "failure_output.h"
#include "stop_signals.h"

namespace zelvo::cli {
namespace {

std::atomic<ZelvoPort*> g_port{nullptr};
std::atomic<std::FILE*> g_trace{nullptr};
OutputMode g_mode = OutputMode::kAuto;

// Takes file's lock unless another thread holds it for longer than a moment (a write blocked on
// a full pipe): the stop is never held up by its own output.
bool lock_briefly(std::FILE* file) {
    for (int i = 0; i < 200; ++i) {
        if (ftrylockfile(file) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

[[noreturn]] void stop(int signal_number) {
    // The tool's own output ends here: no reply is printed after the stop, nor half of one.
    const bool out_locked = lock_briefly(stdout);
    const bool err_locked = lock_briefly(stderr);
    if (ZelvoPort* port = g_port.exchange(nullptr)) {
        ZelvoCancel(port);  // the call returns at once ...
        ZelvoClose(port);   // ... and the port is released as a close releases it
    }
    if (std::FILE* trace = g_trace.load()) {
        std::fflush(trace);
    }
    const char* name = signal_number == SIGINT ? "SIGINT" : "SIGTERM";
    const std::string reason = std::string("interrupted by ") + name;
    if (out_locked) {
        std::fflush(stdout);
        report_failure(g_mode, "interrupted", reason);
        std::fflush(stdout);
    }
    if (err_locked) {
        std::fprintf(stderr, "zelvo: %s\n", reason.c_str());
        std::fflush(stderr);
    }
    ::_exit(128 + signal_number);
}

}  // namespace

void stop_on_signals(OutputMode mode) {
    g_mode = mode;
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals] {
        int taken = 0;
        while (sigwait(&signals, &taken) != 0) {
        }
        stop(taken);
    }).detach();
}

void stop_closes(ZelvoPort* port, std::FILE* trace) {
    g_trace.store(trace);
    g_port.store(port);
}

}  // namespace zelvo::cli
