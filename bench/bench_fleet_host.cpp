// The fleet benchmark's host: opens the ports named on stdin, one "NAME ID" a line, then runs
// ROUNDS rounds: one ZelvoExchangeAll over the fleet, then one over its first port alone (one
// device's round, the baseline), each sending a 5-byte frame and reading one window. With
// PACE_FD, each round after the first waits for a line on that descriptor (the benchmark acts
// between rounds: a gateway killed or started).
//   bench_fleet_host ROUNDS [PACE_FD] < NAMES
// Every line it prints is flushed at once (the benchmark acts on them as they come):
//   limit,SOFT_NOFILE
//   open,INDEX,MICROSECONDS           (from 1)
//   memory,KB_BEFORE,KB_AFTER,PORTS   (resident memory around the opens)
//   descriptors,BEFORE,AFTER          (open descriptors around the opens)
//   round,R,WALL_MS,CPU_MS,EXACT,BAD  (BAD: the fleet's ports, from 1, without their exact
//                                      reply, joined with ';')
//   base,R,WALL_MS
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "ZelvoDll.h"
#include "bench_clock.h"
#include "support/cpu_time.h"
#include "support/fleet_reply.h"
#include "support/fleet_round.h"

namespace {

long resident_kb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

long open_descriptors() {
    long count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count - 1;  // the listing's own
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: bench_fleet_host ROUNDS [PACE_FD] < NAMES\n");
        return 2;
    }
    const long rounds = std::stol(argv[1]);
    FILE* pace = argc == 3 ? fdopen(std::stoi(argv[2]), "r") : nullptr;
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    std::printf("limit,%llu\n", static_cast<unsigned long long>(limit.rlim_cur));
    std::vector<std::pair<std::string, unsigned>> names;
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream fields(line);
        std::string name;
        unsigned id = 0;
        if (fields >> name >> id) {
            names.emplace_back(name, id);
        }
    }
    if (names.empty()) {
        std::fprintf(stderr, "bench_fleet_host: no port named\n");
        return 2;
    }
    zelvo::tests::FleetRound fleet, baseline;  // the baseline: the fleet's first port
    fleet.ports.reserve(names.size());
    const long before = resident_kb();
    const long descriptors_before = open_descriptors();
    for (std::size_t i = 0; i < names.size(); ++i) {
        const double start = now_ms();
        ZelvoPort* port = ZelvoOpen(names[i].first.c_str());
        const double took = now_ms() - start;
        if (port == nullptr) {
            std::fprintf(stderr, "%s: %s\n", names[i].first.c_str(), ZelvoErrorText(nullptr));
            return 3;
        }
        std::printf("open,%zu,%.0f\n", i + 1, took * 1e3);
        fleet.add(port, zelvo::tests::fleet_reply(names[i].second));
        if (i == 0) {
            baseline.add(port, zelvo::tests::fleet_reply(names[i].second));
        }
    }
    std::printf("memory,%ld,%ld,%zu\n", before, resident_kb(), names.size());
    std::printf("descriptors,%ld,%ld\n", descriptors_before, open_descriptors());
    baseline.ready();
    fleet.ready();
    std::fflush(stdout);
    for (long r = 0; r < rounds; ++r) {
        char go[8];
        if (pace != nullptr && r > 0 && std::fgets(go, sizeof go, pace) == nullptr) {
            break;
        }
        const double cpu_start = zelvo::tests::process_cpu_ms();
        const double start = now_ms();
        const std::vector<std::size_t> bad = fleet.round(ZelvoExchangeAll);
        const double wall = now_ms() - start;
        const double cpu = zelvo::tests::process_cpu_ms() - cpu_start;
        std::string listed;
        for (std::size_t i : bad) {
            if (!listed.empty()) {
                listed += ';';
            }
            listed += std::to_string(i + 1);
        }
        std::printf("round,%ld,%.3f,%.3f,%zu,%s\n", r, wall, cpu, fleet.ports.size() - bad.size(),
                    listed.c_str());
        const double base_start = now_ms();
        baseline.round(ZelvoExchangeAll);
        std::printf("base,%ld,%.3f\n", r, now_ms() - base_start);
        std::fflush(stdout);
    }
    for (ZelvoPort* port : fleet.ports) {
        ZelvoClose(port);
    }
    return 0;
}
