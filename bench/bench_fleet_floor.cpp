// The fleet benchmark's floor: the least a round on loopback devices needs, with no library in
// between. It connects to the raw TCP devices named on stdin ("socket://127.0.0.1:PORT ID" a
// line), then runs ROUNDS rounds as bench_fleet_host does, each followed by one on the first
// device alone: every frame sent, every reply read up to its CR LF through epoll, and the round
// over 100 ms after the last reply's end (the silence that ends a window). The ports are served
// in groups of at most PER_THREAD, each group on a thread kept for the whole run, the first on
// the main thread. What this costs on a machine is what no client of these devices can avoid.
//   bench_fleet_floor ROUNDS PER_THREAD < NAMES
// It prints bench_fleet_host's round and base lines:
//   round,R,WALL_MS,CPU_MS,EXACT,   base,R,WALL_MS
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_clock.h"
#include "support/cpu_time.h"
#include "support/fleet_reply.h"

namespace {

constexpr double kGapMs = 100;

struct Device {
    int fd = -1;
    std::string expected;
    std::string got;
};

// One group's round: its frames sent, its replies read; the time its last reply ended.
struct Group {
    std::vector<Device*> devices;
    int epoll = -1;
    double last_reply_ms = 0;
    std::size_t exact = 0;

    void round() {
        for (Device* d : devices) {
            d->got.clear();
            if (::send(d->fd, zelvo::tests::kFleetFrame, zelvo::tests::kFleetFrameLength,
                       MSG_NOSIGNAL) != static_cast<ssize_t>(zelvo::tests::kFleetFrameLength)) {
                std::perror("send");
            }
        }
        exact = 0;
        std::size_t waiting = devices.size();
        constexpr int kEventsPerWait = 64;
        epoll_event events[kEventsPerWait];
        while (waiting > 0) {
            const int n = ::epoll_wait(epoll, events, kEventsPerWait, 5000);
            if (n <= 0) {
                std::fprintf(stderr, "bench_fleet_floor: a reply did not come\n");
                return;
            }
            for (int i = 0; i < n; ++i) {
                auto* d = static_cast<Device*>(events[i].data.ptr);
                char buffer[256];
                const ssize_t got = ::recv(d->fd, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    continue;
                }
                const bool was_whole = d->got.ends_with("\r\n");
                d->got.append(buffer, static_cast<std::size_t>(got));
                if (!was_whole && d->got.ends_with("\r\n")) {
                    last_reply_ms = now_ms();
                    exact += d->got == d->expected;
                    --waiting;
                }
            }
        }
    }
};

// Threads kept for the run: each runs its group's round when the main thread starts one.
class Rounds {
  public:
    explicit Rounds(std::vector<Group>& groups) : groups_(groups) {
        for (std::size_t g = 1; g < groups.size(); ++g) {
            threads_.emplace_back([this, g] { serve(g); });
        }
    }
    ~Rounds() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        start_.notify_all();
        for (auto& t : threads_) {
            t.join();
        }
    }
    void run() {
        {
            std::lock_guard lock(mutex_);
            ++generation_;
            left_ = groups_.size() - 1;
        }
        start_.notify_all();
        groups_[0].round();
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return left_ == 0; });
    }

  private:
    void serve(std::size_t g) {
        std::size_t seen = 0;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
                if (stopping_) {
                    return;
                }
                seen = generation_;
            }
            groups_[g].round();
            std::lock_guard lock(mutex_);
            if (--left_ == 0) {
                done_.notify_one();
            }
        }
    }

    std::vector<Group>& groups_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable start_, done_;
    std::size_t generation_ = 0, left_ = 0;
    bool stopping_ = false;
};

// The round's wall time: its work, then the gap after its last reply, slept to the end.
double timed_round(std::vector<Group>& groups, Rounds& rounds, std::size_t& exact) {
    const double start = now_ms();
    rounds.run();
    double last = start;
    exact = 0;
    for (const Group& g : groups) {
        last = std::max(last, g.last_reply_ms);
        exact += g.exact;
    }
    const double left = last + kGapMs - now_ms();
    if (left > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(left));
    }
    return now_ms() - start;
}

std::vector<Group> make_groups(std::vector<Device>& devices, std::size_t count,
                               std::size_t per_thread) {
    std::vector<Group> groups((count + per_thread - 1) / per_thread);
    for (std::size_t i = 0; i < count; ++i) {
        groups[i * groups.size() / count].devices.push_back(&devices[i]);
    }
    for (Group& g : groups) {
        g.epoll = ::epoll_create1(EPOLL_CLOEXEC);
        for (Device* d : g.devices) {
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.ptr = d;
            ::epoll_ctl(g.epoll, EPOLL_CTL_ADD, d->fd, &e);
        }
    }
    return groups;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_fleet_floor ROUNDS PER_THREAD < NAMES\n");
        return 2;
    }
    const long rounds = std::stol(argv[1]);
    const std::size_t per_thread = std::max(1L, std::stol(argv[2]));
    std::vector<Device> devices;
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream fields(line);
        std::string name;
        unsigned id = 0;
        int port = 0;
        if (!(fields >> name >> id) ||
            std::sscanf(name.c_str(), "socket://127.0.0.1:%d", &port) != 1) {
            std::fprintf(stderr, "bench_fleet_floor: not a loopback device: %s\n", line.c_str());
            return 2;
        }
        Device d;
        d.expected = zelvo::tests::fleet_reply(id);
        d.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(d.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(d.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            std::perror(name.c_str());
            return 3;
        }
        devices.push_back(std::move(d));
    }
    if (devices.empty()) {
        std::fprintf(stderr, "bench_fleet_floor: no device named\n");
        return 2;
    }
    std::vector<Group> fleet = make_groups(devices, devices.size(), per_thread);
    std::vector<Group> alone = make_groups(devices, 1, per_thread);
    Rounds fleet_rounds(fleet), alone_rounds(alone);
    for (long r = 0; r < rounds; ++r) {
        std::size_t exact = 0;
        const double cpu_start = zelvo::tests::process_cpu_ms();
        const double wall = timed_round(fleet, fleet_rounds, exact);
        std::printf("round,%ld,%.3f,%.3f,%zu,\n", r, wall,
                    zelvo::tests::process_cpu_ms() - cpu_start, exact);
        std::size_t alone_exact = 0;
        std::printf("base,%ld,%.3f\n", r, timed_round(alone, alone_rounds, alone_exact));
        std::fflush(stdout);
    }
    return 0;
}
