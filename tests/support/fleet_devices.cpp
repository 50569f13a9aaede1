// Many simulated network or terminal devices in one process, for the fleet tests and the fleet
// benchmark: each answers every CR LF-terminated frame at once with its own 20-byte reply, "DEV"
// + its six-digit id + ":ok-fleet" CR LF, so a reply that reached the wrong port shows.
//   fleet_devices tcp ADDRESS FIRST_PORT COUNT FIRST_ID
//       raw TCP devices on ADDRESS:FIRST_PORT.. (one connection each at a time); FIRST_PORT 0:
//       the first block of COUNT free ports from 20000 on; prints "ready FIRST_PORT"
//   fleet_devices pty COUNT FIRST_ID
//       devices on pseudo-terminals, for a network serial server in front; prints each
//       terminal's path
// With SPREAD_MS set in the environment, each device answers after a delay of its own, the
// devices' delays spread evenly from 0 to SPREAD_MS (device 1's is SPREAD_MS, the longest), so
// replies reach the host one by one. Runs until stdin closes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <queue>
#include <string>
#include <vector>

#include "support/fleet_reply.h"

namespace {

struct Endpoint {
    int fd = -1;
    unsigned id = 0;
    bool listener = false;
    std::string pending;  // a frame's start, until its CR LF
};

std::vector<Endpoint> endpoints;  // indexed by descriptor
int epoll_fd = -1;

void watch(int fd, unsigned id, bool listener) {
    if (static_cast<std::size_t>(fd) >= endpoints.size()) {
        endpoints.resize(fd + 1);
    }
    endpoints[fd] = Endpoint{fd, id, listener, {}};
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event) != 0) {
        std::perror("epoll_ctl");
        std::exit(1);
    }
}

void drop(int fd) {
    epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
    endpoints[fd].fd = -1;
}

struct Due {
    double at_ms;
    int fd;
    bool operator>(const Due& other) const { return at_ms > other.at_ms; }
};
std::priority_queue<Due, std::vector<Due>, std::greater<>> due_replies;
double spread_ms = 0;

// Device id's delay: the golden ratio's multiples modulo 1 fall evenly over [0, 1).
double delay_ms(unsigned id) {
    const double step = 0.6180339887498949 * (id - 1);
    return spread_ms * (1 - (step - static_cast<long>(step)));
}

double now_ms() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void serve(int fd) {
    Endpoint& e = endpoints[fd];
    if (e.listener) {
        const int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
            const int one = 1;
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            watch(c, e.id, false);
        }
        return;
    }
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
        drop(fd);  // a connection that ended (a terminal never does: its far side is held)
        return;
    }
    e.pending.append(buffer, static_cast<std::size_t>(n));
    const std::string reply = zelvo::tests::fleet_reply(e.id);
    for (std::size_t end; (end = e.pending.find("\r\n")) != std::string::npos;) {
        e.pending.erase(0, end + 2);
        if (spread_ms > 0) {
            due_replies.push({now_ms() + delay_ms(e.id), fd});
        } else if (write(fd, reply.data(), reply.size()) < 0) {
            break;
        }
    }
}

// A listening socket on address:port, or -1.
int listen_on(const char* address, unsigned port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, address, &where.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// COUNT listening sockets on consecutive ports from first, or none (all closed again).
std::vector<int> listen_block(const char* address, unsigned first, unsigned count) {
    std::vector<int> fds;
    for (unsigned i = 0; i < count; ++i) {
        const int fd = listen_on(address, first + i);
        if (fd < 0) {
            for (int open_fd : fds) {
                close(open_fd);
            }
            return {};
        }
        fds.push_back(fd);
    }
    return fds;
}

// A terminal pair whose far side this process holds too, so that the terminal never hangs up
// while the server in front of it restarts.
int open_terminal(std::string& path) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("posix_openpt");
        std::exit(1);
    }
    path = ptsname(master);
    const int held = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    tcgetattr(held, &raw);
    cfmakeraw(&raw);
    tcsetattr(held, TCSANOW, &raw);
    return master;
}

}  // namespace

// Sends the replies whose delay has passed; the milliseconds until the next (-1: none).
int send_due_replies() {
    while (!due_replies.empty()) {
        const double left = due_replies.top().at_ms - now_ms();
        if (left > 0) {
            return static_cast<int>(left) + 1;
        }
        const int fd = due_replies.top().fd;
        due_replies.pop();
        if (endpoints[fd].fd == fd) {
            const std::string reply = zelvo::tests::fleet_reply(endpoints[fd].id);
            (void)!write(fd, reply.data(), reply.size());
        }
    }
    return -1;
}

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (const char* spread = std::getenv("SPREAD_MS")) {
        spread_ms = std::atof(spread);
    }
    epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    watch(STDIN_FILENO, 0, false);
    if (mode == "tcp" && argc == 6) {
        const unsigned asked = std::stoul(argv[3]);
        const unsigned count = std::stoul(argv[4]);
        const unsigned first_id = std::stoul(argv[5]);
        unsigned first_port = asked != 0 ? asked : 20000;
        std::vector<int> listeners = listen_block(argv[2], first_port, count);
        while (listeners.empty() && asked == 0 && first_port + 2 * count <= 32768) {
            first_port += count;
            listeners = listen_block(argv[2], first_port, count);
        }
        if (listeners.empty()) {
            std::perror("listen");
            return 1;
        }
        for (unsigned i = 0; i < count; ++i) {
            watch(listeners[i], first_id + i, true);
        }
        std::printf("ready %u\n", first_port);
    } else if (mode == "pty" && argc == 4) {
        const unsigned count = std::stoul(argv[2]);
        const unsigned first_id = std::stoul(argv[3]);
        for (unsigned i = 0; i < count; ++i) {
            std::string path;
            watch(open_terminal(path), first_id + i, false);
            std::printf("%s\n", path.c_str());
        }
    } else {
        std::fprintf(stderr,
                     "usage: fleet_devices tcp ADDRESS FIRST_PORT COUNT FIRST_ID\n"
                     "       fleet_devices pty COUNT FIRST_ID\n");
        return 2;
    }
    std::fflush(stdout);
    epoll_event events[256];
    for (;;) {
        const int n = epoll_wait(epoll_fd, events, 256, send_due_replies());
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == STDIN_FILENO) {
                char c;
                if (read(STDIN_FILENO, &c, 1) <= 0) {
                    return 0;
                }
                continue;
            }
            if (endpoints[fd].fd == fd) {
                serve(fd);
            }
        }
    }
}
