// The simulated device on its line: a new pseudo-terminal whose slave_path() the host opens as
// its serial port, or an existing line (serve mode: a virtual machine's serial port). It
// reads what the host sends, splits it into CR LF frames and answers each one through
// a responder, with timing (delays, byte-by-byte trickles) and hang-ups.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "line.h"

namespace zelvo::sim {

// A line that already exists (the host end of a virtual machine's serial port, a pseudo-terminal
// another program made), for the device to serve instead of a pseudo-terminal of its own.
struct ExistingLine {
    std::string path;
};

class DeviceLine {
  public:
    // Creates the pseudo-terminal and starts answering; throws std::system_error on failure.
    explicit DeviceLine(Responder responder = {}, LineObserver observer = {});
    // Serves an existing line, put in raw mode; slave_path() is then that path. hang_up() ends
    // the serving without touching the line's other end.
    DeviceLine(ExistingLine line, Responder responder = {}, LineObserver observer = {});
    ~DeviceLine();
    DeviceLine(const DeviceLine&) = delete;
    DeviceLine& operator=(const DeviceLine&) = delete;

    const std::string& slave_path() const { return slave_path_; }

    // Makes `link` a symbolic link to the line (replacing what was there); throws
    // std::filesystem::filesystem_error on failure. The link goes before the line does: once
    // the pseudo-terminal is closed its number is free for another process's, and a host
    // opening a stale link would then write to a device nobody named.
    void publish_as(const std::string& link);

    void set_responder(Responder responder);

    // Sends bytes at once, outside any exchange.
    void send(const Bytes& bytes);

    // The device goes away: the host's reads see a hang-up from now on. Waits until it has.
    void hang_up();
    bool hung_up() const;

    // Everything received from the host so far, and the frames split out of it.
    Bytes received() const;
    std::vector<Bytes> frames() const;
    void clear_received();

    // Waits until at least `count` bytes have arrived; false at the timeout.
    bool wait_for_received(std::size_t count, std::chrono::milliseconds timeout) const;

    // When the latest byte was handed to the pseudo-terminal, if any was.
    std::optional<Clock::time_point> last_sent() const;

    // Replies sent completely (every chunk written) since the start.
    std::size_t replies_sent() const;

  private:
    void run();
    void handle_input();
    void answer(const Bytes& frame);
    bool write_bytes(const std::uint8_t* data, std::size_t size);
    bool pause_for(Micros duration);  // false when asked to stop meanwhile
    void close_line();

    std::string slave_path_;
    std::string published_link_;  // "" when none
    int master_fd_ = -1;
    int slave_keepalive_fd_ = -1;  // keeps the line up while the host has the port closed
    int wake_pipe_[2] = {-1, -1};

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Responder responder_;
    LineObserver observer_;
    Bytes received_;
    Bytes pending_;  // bytes of a frame not yet terminated
    std::vector<Bytes> frames_;
    std::optional<Clock::time_point> last_sent_;
    std::size_t replies_sent_ = 0;
    bool stop_ = false;
    bool hang_up_requested_ = false;
    bool hung_up_ = false;
    std::thread thread_;
};

}  // namespace zelvo::sim
