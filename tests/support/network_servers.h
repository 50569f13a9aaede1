// Network serial servers nobody here wrote, as child processes on the loopback address: ser2net
// with the options people set, pyserial's RFC 2217 server class and socat, each in front of a
// device on a pseudo-terminal.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace zelvo::tests {

// A socket listening on loopback, on a port the system chose: its descriptor, the port in *port.
inline int loopback_listener(int backlog, int* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::listen(fd, backlog);
    *port = ntohs(address.sin_port);
    return fd;
}

// A port for a server that binds its own (ser2net, socat, sredird, the Python servers): a port
// the system chose, left in TIME_WAIT by a connection this side closed first. Until that ends
// (a minute) the system hands the port to no other bind to port 0, so two tests asking at once
// never get the same one, while a server that binds with SO_REUSEADDR, as every one here does,
// takes it at once. Nothing listens on it until a server does: a connection is refused.
inline int free_port() {
    int port = 0;
    const int listener = loopback_listener(1, &port);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(accepted);  // this end closes first, so the TIME_WAIT is the listening port's
    ::close(client);
    ::close(listener);
    return port;
}

inline bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// The line a server in front of the device set: 9600 8N1 (a server opens it at its own speed).
inline void expect_9600_8n1(const std::string& device) {
    termios line{};
    const int fd = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::tcgetattr(fd, &line), 0);
    ::close(fd);
    EXPECT_EQ(::cfgetospeed(&line), B9600);
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB), 0u);
}

// A server program run until stop() (or destruction), ready once every port it serves accepts.
class ServerProcess {
  public:
    ServerProcess() = default;
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    ~ServerProcess() { stop(); }

    // Starts argv and waits until every port accepts, then settle for the probes to be gone.
    void start(const std::vector<std::string>& argv, const std::vector<int>& ports,
               std::chrono::milliseconds settle = std::chrono::milliseconds(100)) {
        std::vector<char*> args;
        for (const std::string& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0) << argv[0] << " is not installed";
        for (const int port : ports) {
            for (int i = 0; i < 250 && !accepts(port); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        std::this_thread::sleep_for(settle);
    }
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
};

// One of ser2net's connections: how clients reach it, the device behind it, its options.
struct Ser2netConnection {
    const char* accepter;  // "telnet(rfc2217),tcp" or "tcp"
    std::string device;    // a path; it need not exist
    std::string options;   // YAML lines under "options:", each "    key: value\n"
    int port = free_port();

    std::string rfc2217() const { return "rfc2217://127.0.0.1:" + std::to_string(port); }
    std::string raw() const { return "socket://127.0.0.1:" + std::to_string(port); }
};

// Debian's ser2net with the connections given, bound to the loopback address only. The device
// opens at 115200, so a client that sets 9600 is seen to have set it.
class Ser2net {
  public:
    explicit Ser2net(std::vector<Ser2netConnection> connections)
        : connections_(std::move(connections)),
          config_("/tmp/zelvo-ser2net-" + std::to_string(::getpid()) + "-" +
                  std::to_string(++instances()) + ".yaml") {
        std::ofstream out(config_);
        out << "%YAML 1.1\n---\n";
        for (std::size_t i = 0; i < connections_.size(); ++i) {
            const Ser2netConnection& c = connections_[i];
            out << "connection: &c" << i << "\n  accepter: " << c.accepter << ",127.0.0.1,"
                << c.port << "\n  connector: serialdev," << c.device << ",115200n81,local\n"
                << "  options:\n"
                << (c.options.find("kickolduser") == std::string::npos ? "    kickolduser: false\n"
                                                                       : "")
                << c.options;
        }
        out.close();
        start();
    }
    ~Ser2net() {
        stop();
        std::remove(config_.c_str());
    }

    void start() {
        std::vector<int> ports;
        for (const Ser2netConnection& c : connections_) {
            ports.push_back(c.port);
        }
        process_.start({"ser2net", "-n", "-u", "-c", config_}, ports);
    }
    void stop() { process_.stop(); }

    const Ser2netConnection& operator[](std::size_t i) const { return connections_[i]; }

  private:
    static int& instances() {
        static int count = 0;
        return count;
    }
    std::vector<Ser2netConnection> connections_;
    std::string config_;
    ServerProcess process_;
};

}  // namespace zelvo::tests
