// The Windows DLL's CPU per fleet round beside a bare Winsock client's, on the same network
// devices (tests/support/fleet_devices.cpp, on the Linux side of Wine): ZelvoExchangeAll over
// every device, then the same rounds by one thread that connects, sends, WSAPolls and receives
// with no library. Each client's CPU is summed over many rounds, since the system counts a
// process's CPU in ticks (10 ms under Wine), a fifth of one round's. Figures only: nothing is
// asserted (the Wine host test checks the fleet's replies and its round's time).
//   bench_winsock_fleet.exe HOST FIRST_PORT COUNT [ROUNDS]
// winsock2.h first: windows.h would bring in the older winsock.h.
#include <winsock2.h>

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ZelvoDll.h"
#include "support/cpu_time.h"
#include "support/fleet_reply.h"
#include "support/fleet_round.h"

namespace {

using zelvo::tests::fleet_reply;
using zelvo::tests::FleetRound;
using zelvo::tests::kFleetFrame;
using zelvo::tests::kFleetFrameLength;
using zelvo::tests::process_cpu_ms;

// The gap that ends a window: a bare round waits it out after its last reply, as a window would.
constexpr double kGapMs = 100;

double now_ms() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The library's rounds: CPU per round, or a negative value when a port did not open or a reply
// was not its device's.
double library_cpu_per_round(const char* host, int first_port, int count, int rounds) {
    FleetRound fleet;
    for (int i = 0; i < count; ++i) {
        const std::string name =
            "socket://" + std::string(host) + ":" + std::to_string(first_port + i);
        ZelvoPort* port = ZelvoOpen(name.c_str());
        if (port == nullptr) {
            std::fprintf(stderr, "cannot open %s: %s\n", name.c_str(), ZelvoErrorText(nullptr));
            break;
        }
        fleet.add(port, fleet_reply(static_cast<unsigned>(i) + 1));
    }
    double cpu = -1;
    if (static_cast<int>(fleet.ports.size()) == count) {
        fleet.ready();
        bool exact = true;
        const double start = process_cpu_ms();
        for (int r = 0; r < rounds; ++r) {
            exact = fleet.round(ZelvoExchangeAll).empty() && exact;
        }
        cpu = exact ? (process_cpu_ms() - start) / rounds : -1;
    }
    for (ZelvoPort* port : fleet.ports) {
        ZelvoClose(port);
    }
    return cpu;
}

// The same rounds by a bare Winsock client on one thread: CPU per round, or a negative value
// when a device could not be reached or did not answer.
double bare_cpu_per_round(const char* host, int first_port, int count, int rounds) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return -1;
    }
    std::vector<SOCKET> sockets;
    for (int i = 0; i < count; ++i) {
        const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (s == INVALID_SOCKET) {
            break;
        }
        sockets.push_back(s);  // closed below, connected or not
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<u_short>(first_port + i));
        to.sin_addr.s_addr = inet_addr(host);
        const BOOL one = TRUE;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
        if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            break;
        }
    }
    const std::size_t reply_length = fleet_reply(1).size();
    const auto round = [&] {
        const std::size_t n = sockets.size();
        std::vector<WSAPOLLFD> polled(n);
        std::vector<std::size_t> got(n, 0);
        for (std::size_t i = 0; i < n; ++i) {
            send(sockets[i], kFleetFrame, kFleetFrameLength, 0);
            polled[i] = {sockets[i], POLLRDNORM, 0};
        }
        double last = now_ms();
        for (std::size_t waiting = n; waiting > 0;) {
            if (WSAPoll(polled.data(), static_cast<ULONG>(n), 5000) <= 0) {
                return false;
            }
            for (std::size_t i = 0; i < n; ++i) {
                char buffer[64];
                if ((polled[i].revents & POLLRDNORM) == 0 || got[i] >= reply_length) {
                    continue;
                }
                const int k = recv(sockets[i], buffer, sizeof buffer, 0);
                got[i] += k > 0 ? static_cast<std::size_t>(k) : 0;
                if (got[i] >= reply_length) {
                    last = now_ms();
                    polled[i].events = 0;
                    --waiting;
                }
            }
        }
        const double left = last + kGapMs - now_ms();
        if (left > 0) {
            Sleep(static_cast<DWORD>(left + 0.999));
        }
        return true;
    };
    double cpu = -1;
    if (static_cast<int>(sockets.size()) == count) {
        bool answered = true;
        const double start = process_cpu_ms();
        for (int r = 0; r < rounds && answered; ++r) {
            answered = round();
        }
        cpu = answered ? (process_cpu_ms() - start) / rounds : -1;
    }
    for (SOCKET s : sockets) {
        closesocket(s);
    }
    WSACleanup();
    return cpu;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_winsock_fleet HOST FIRST_PORT COUNT [ROUNDS]\n");
        return 2;
    }
    const char* host = argv[1];
    const int first_port = std::atoi(argv[2]);
    const int count = std::atoi(argv[3]);
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 20;
    const double library = library_cpu_per_round(host, first_port, count, rounds);
    const double bare = bare_cpu_per_round(host, first_port, count, rounds);
    if (library < 0 || bare < 0) {
        std::fprintf(stderr, "the fleet did not answer every round\n");
        return 1;
    }
    std::printf(
        "%d network ports, CPU per round over %d rounds: the library %.1f ms, a bare Winsock "
        "client %.1f ms (%.2f x)\n",
        count, rounds, library, bare, bare > 0 ? library / bare : 0.0);
    return 0;
}
