// The benchmark's ZelvoDll client: write a 5-byte command frame, read one window.
//   bench_zelvo PORT N [--drain]     one CSV line per exchange: start_ns,end_ns,cpu_ns,bytes,wakes
//   bench_zelvo PORT N handle [--drain]   the same through a port handle (ZelvoWrite, ZelvoRead)
//   bench_zelvo PORT N --memory      resident size after N windows, with and without ReleaseReply
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "ZelvoDll.h"
// The same clocks as the bare client's, so that both pay the same for measuring.
#include "exchange_clock.h"

namespace {

// The second field of statm is the resident page count, so the first is read only to get past it.
// With 4096-byte pages, 300 resident pages give 300 * 4 = 1200 KiB.
long resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Five bytes and the literal's closing NUL. ZelvoWrite is given the length 5 explicitly while
// PortWrite gets only the pointer, so a new frame needs that 5 changed too and must hold no zero
// byte.
const char kFrame[] = "\xAA\xFA\xAA\r\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_zelvo PORT N [--drain | --memory]\n");
        return 2;
    }
    const long n = std::stol(argv[2]);
    std::string option = argc > 3 ? argv[3] : "";
    if (option == "handle") {
        const bool drain = argc > 4 && std::strcmp(argv[4], "--drain") == 0;
        ZelvoPort* port = ZelvoOpen(argv[1]);
        if (port == nullptr) {
            std::fprintf(stderr, "%s\n", ZelvoErrorText(nullptr));
            return 3;
        }
        char buffer[1024];
        for (long i = 0; i < n; ++i) {
            // The samples nest: wakes outermost, then CPU, then the clock, so the getrusage calls
            // stay outside the wall time. Printing waits until all six are taken.
            const long wakes0 = wakes();
            const std::int64_t cpu0 = cpu_ns();
            const std::int64_t t0 = now_ns();
            ZelvoWrite(port, kFrame, 5);
            const int32_t got = ZelvoRead(port, buffer, sizeof buffer);
            const std::int64_t t1 = now_ns();
            const std::int64_t cpu1 = cpu_ns();
            const long wakes1 = wakes();
            std::printf("%lld,%lld,%lld,%d,%ld\n", static_cast<long long>(t0),
                        static_cast<long long>(t1), static_cast<long long>(cpu1 - cpu0), got,
                        wakes1 - wakes0);
            // Runs after the line is printed, so reading the leftovers costs this exchange nothing
            // and keeps them out of the next one's byte count.
            if (drain) {
                ZelvoRead(port, buffer, sizeof buffer);
            }
        }
        ZelvoClose(port);
        return 0;
    }
    if (!OpenCommPort(argv[1])) {
        std::perror("OpenCommPort");
        return 3;
    }
    if (option == "--memory") {
        // The releasing pass goes first, so replies kept by the second pass cannot raise its
        // figures; each pass takes its own starting size.
        for (const bool release : {true, false}) {
            const long before = resident_kib();
            for (long i = 0; i < n; ++i) {
                PortWrite(kFrame);
                char* reply = PortRead();
                if (release) {
                    ReleaseReply(reply);
                }
            }
            std::printf("%s,%ld,%ld\n", release ? "released" : "kept", before, resident_kib());
        }
        CloseCommPort();
        return 0;
    }
    for (long i = 0; i < n; ++i) {
        const long wakes0 = wakes();
        const std::int64_t cpu0 = cpu_ns();
        const std::int64_t t0 = now_ns();
        PortWrite(kFrame);
        char* reply = PortRead();
        const std::int64_t t1 = now_ns();
        const std::int64_t cpu1 = cpu_ns();
        const long wakes1 = wakes();
        std::printf("%lld,%lld,%lld,%d,%ld\n", static_cast<long long>(t0),
                    static_cast<long long>(t1), static_cast<long long>(cpu1 - cpu0),
                    ReplyLength(reply), wakes1 - wakes0);
        // Comes after ReplyLength has used the pointer, and outside the timed span.
        ReleaseReply(reply);
        if (option == "--drain") {
            ReleaseReply(PortRead());  // the rest of a reply beyond one window
        }
    }
    CloseCommPort();
    return 0;
}
