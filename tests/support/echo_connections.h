// One loopback server for many raw TCP ports at once: every connection it accepts gets each
// CR LF-terminated frame back as its reply, at once, except a frame that begins "SILENT",
// which gets nothing. A reply that reached the wrong port shows, since each port's frames are
// its own.
#pragma once

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "support/network_servers.h"

namespace zelvo::tests {

class EchoConnections {
  public:
    EchoConnections() {
        listener_ = loopback_listener(4096, &port_);
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        watch(listener_);
        thread_ = std::thread([this] { serve(); });
    }
    ~EchoConnections() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);  // wakes the wait
        thread_.join();
        for (const auto& [fd, pending] : pending_) {
            ::close(fd);
        }
        ::close(epoll_);
        ::close(listener_);
    }
    EchoConnections(const EchoConnections&) = delete;
    EchoConnections& operator=(const EchoConnections&) = delete;

    std::string name() const { return "socket://127.0.0.1:" + std::to_string(port_); }
    // The frames received so far, from every connection.
    std::size_t frames_received() const { return frames_received_; }

  private:
    void watch(int fd) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
    }

    void serve() {
        epoll_event events[64];
        while (!stop_) {
            const int n = ::epoll_wait(epoll_, events, 64, 100);
            for (int i = 0; i < n && !stop_; ++i) {
                const int fd = events[i].data.fd;
                if (fd == listener_) {
                    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                    if (client >= 0) {
                        pending_[client];
                        watch(client);
                    }
                    continue;
                }
                char bytes[512];
                const ssize_t got = ::recv(fd, bytes, sizeof bytes, 0);
                if (got <= 0) {
                    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
                    ::close(fd);
                    pending_.erase(fd);
                    continue;
                }
                std::string& text = pending_[fd];
                text.append(bytes, static_cast<std::size_t>(got));
                for (std::size_t end; (end = text.find("\r\n")) != std::string::npos;) {
                    const std::string frame = text.substr(0, end + 2);
                    text.erase(0, end + 2);
                    ++frames_received_;
                    if (frame.rfind("SILENT", 0) != 0) {
                        (void)!::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
                    }
                }
            }
        }
    }

    int listener_ = -1;
    int epoll_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> frames_received_{0};
    std::map<int, std::string> pending_;  // each connection's frame so far
    std::thread thread_;
};

}  // namespace zelvo::tests
