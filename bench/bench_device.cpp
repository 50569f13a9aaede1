// The benchmark's device: one reply behaviour per run, on a pseudo-terminal. For every reply it
// records when its last byte went out (monotonic clock, ns), written to LOG when stopped.
//   bench_device MODE LOG      MODE: immediate | chunks | paced | silent | long | full
// Prints the slave path, then runs until SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "device_line.h"
#include "fault_modes.h"

namespace {

using namespace zelvo::sim;
using std::chrono::milliseconds;

Bytes pattern(std::size_t n) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<std::uint8_t>('a' + i % 26);
    }
    return bytes;
}

bool reply_for(const std::string& mode, Reply& reply) {
    if (mode == "immediate") {
        reply.chunks = {{Micros{0}, pattern(20), {}}};
    } else if (mode == "chunks") {
        reply.chunks = {{Micros{0}, pattern(5), {}},
                        {milliseconds(30), pattern(5), {}},
                        {milliseconds(30), pattern(5), {}},
                        {milliseconds(30), pattern(5), {}}};
    } else if (mode == "paced") {
        reply.chunks = {{Micros{0}, pattern(20), kByteTimeAt9600}};
    } else if (mode == "silent") {
        reply.chunks = {};
    } else if (mode == "long") {
        reply.chunks = {{Micros{0}, pattern(1500), {}}};
    } else if (mode == "full") {
        reply.chunks = {{Micros{0}, pattern(1024), {}}};
    } else {
        return false;
    }
    return true;
}

std::int64_t ns(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
    Reply reply;
    if (argc != 3 || !reply_for(argv[1], reply)) {
        std::fprintf(stderr, "usage: bench_device immediate|chunks|paced|silent|long|full LOG\n");
        return 2;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    // Last byte of each reply: a frame arriving starts a new reply.
    std::mutex mutex;
    std::vector<std::int64_t> last_byte;
    bool in_reply = false;
    const LineObserver observer = [&](Direction direction, const Bytes&, Clock::time_point when) {
        std::lock_guard lock(mutex);
        if (direction == Direction::to_device) {
            in_reply = false;
        } else if (!in_reply) {
            last_byte.push_back(ns(when));
            in_reply = true;
        } else {
            last_byte.back() = ns(when);
        }
    };
    DeviceLine device([reply](const Bytes&) { return reply; }, observer);
    std::printf("%s\n", device.slave_path().c_str());
    std::fflush(stdout);
    int signal_number = 0;
    sigwait(&stop, &signal_number);

    std::FILE* log = std::fopen(argv[2], "w");
    if (log == nullptr) {
        return 1;
    }
    std::lock_guard lock(mutex);
    for (std::int64_t t : last_byte) {
        std::fprintf(log, "%lld\n", static_cast<long long>(t));
    }
    std::fclose(log);
    return 0;
}
