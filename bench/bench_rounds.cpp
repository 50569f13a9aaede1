// Rounds of one exchange on each of N devices from one thread: a loop of single exchanges
// (ZelvoGetVer on each in turn) against one ZelvoExchangeAll. Each device answers at once with
// 20 bytes, so a window ends 100 ms after its reply.
//   bench_rounds N ROUNDS loop|all    one CSV line per round: wall_ms,cpu_ms,wakes,answered
#include <sys/resource.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ZelvoDll.h"
#include "bench_clock.h"
#include "device_line.h"
#include "support/cpu_time.h"

namespace {

using namespace zelvo::sim;

long wakes() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);  // this thread's: the devices' threads are not the host
    return usage.ru_nvcsw;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_rounds N ROUNDS loop|all\n");
        return 2;
    }
    const std::size_t n = std::stoul(argv[1]);
    const long rounds = std::stol(argv[2]);
    const bool all = std::string(argv[3]) == "all";
    const Reply reply{{{Micros{0}, Bytes(20, 'v'), {}}}, false};
    std::vector<std::unique_ptr<DeviceLine>> devices;
    std::vector<ZelvoPort*> ports;
    for (std::size_t i = 0; i < n; ++i) {
        devices.push_back(std::make_unique<DeviceLine>([reply](const Bytes&) { return reply; }));
        ports.push_back(ZelvoOpen(devices.back()->slave_path().c_str()));
        if (ports.back() == nullptr) {
            std::fprintf(stderr, "%s\n", ZelvoErrorText(nullptr));
            return 3;
        }
    }
    static const char kFrame[] = "\xAA\xFA\xAA\r\n";
    std::vector<const void*> frames(n, kFrame);
    std::vector<int32_t> lengths(n, 5), capacities(n, 1024), results(n);
    std::vector<std::vector<char>> storage(n, std::vector<char>(1024));
    std::vector<void*> buffers;
    for (auto& b : storage) {
        buffers.push_back(b.data());
    }
    for (long r = 0; r < rounds; ++r) {
        const double cpu0 = zelvo::tests::process_cpu_ms();
        const long wakes0 = wakes();
        const double t0 = now_ms();
        std::size_t answered = 0;
        if (all) {
            ZelvoExchangeAll(ports.data(), frames.data(), lengths.data(), buffers.data(),
                             capacities.data(), results.data(), static_cast<int32_t>(n));
            for (int32_t result : results) {
                answered += result == 20 ? 1 : 0;
            }
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                answered += ZelvoGetVer(ports[i], buffers[i], 1024) == 20 ? 1 : 0;
            }
        }
        const double t1 = now_ms();
        std::printf("%.2f,%.3f,%ld,%zu\n", t1 - t0, zelvo::tests::process_cpu_ms() - cpu0,
                    wakes() - wakes0, answered);
        std::fflush(stdout);
    }
    for (ZelvoPort* port : ports) {
        ZelvoClose(port);
    }
    return 0;
}
