/*
 * Plays a device at one end of a terminal line: a single thread reads input, cuts it into CR LF
 * frames, passes each to the responder and writes the reply chunks on schedule. Other threads ask
 * it to stop or hang up by setting a flag under mutex_ and then writing a byte to the wake pipe,
 * which ends a sleeping poll. While that thread runs it does the closing itself, so it may poll
 * and read master_fd_ without the lock. The observer is called with mutex_ held and must not call
 * members that lock it; the responder is called without the lock.
 */
#include "device_line.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace zelvo::sim {
namespace {

[[noreturn]] void throw_errno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Splits a non-negative duration into whole seconds and leftover nanoseconds: 1,500,000,000 ns
// gives {1, 500,000,000}. pause_for() returns before calling this when no time is left.
timespec to_timespec(Clock::duration d) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// Ends when the descriptor has nothing more to read, which needs O_NONBLOCK on it; an empty
// blocking pipe would hold the thread here.
void drain(int fd) {
    char sink[64];
    while (::read(fd, sink, sizeof sink) > 0) {
    }
}

// Position just past the first CR LF in bytes, if there is one.
std::optional<std::size_t> frame_end(const Bytes& bytes) {
    // Comparing i + 1 with the size keeps empty input from wrapping, as size() - 1 would. For 41
    // 0D 0A 42 the match is at i = 1 and the result is 3.
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] == 0x0D && bytes[i + 1] == 0x0A) {
            return i + 2;
        }
    }
    return std::nullopt;
}

}  // namespace

DeviceLine::DeviceLine(Responder responder, LineObserver observer)
    : responder_(std::move(responder)), observer_(std::move(observer)) {
    master_fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master_fd_ < 0) {
        throw_errno("posix_openpt");
    }
    char name[128];
    if (::grantpt(master_fd_) != 0 || ::unlockpt(master_fd_) != 0 ||
        ::ptsname_r(master_fd_, name, sizeof name) != 0) {
        // close() may overwrite errno, which throw_errno() reads.
        const int saved = errno;
        ::close(master_fd_);
        errno = saved;
        throw_errno("pseudo-terminal setup");
    }
    slave_path_ = name;
    // With no slave descriptor open after the host closes its own, Linux reports a hang-up on the
    // master, and poll() in run() would return at once again and again.
    slave_keepalive_fd_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (slave_keepalive_fd_ < 0 || ::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int saved = errno;
        // The destructor does not run for a constructor that throws, so what was opened so far is
        // closed here.
        close_line();
        errno = saved;
        throw_errno("pseudo-terminal open");
    }
    // A raw line from the start, so nothing the device sends is echoed or translated.
    termios tio{};
    if (::tcgetattr(slave_keepalive_fd_, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(slave_keepalive_fd_, TCSANOW, &tio);
    }
    // Started last, because run() uses the descriptors and the wake pipe from its first pass.
    thread_ = std::thread([this] { run(); });
}

DeviceLine::DeviceLine(ExistingLine line, Responder responder, LineObserver observer)
    : slave_path_(std::move(line.path)),
      responder_(std::move(responder)),
      observer_(std::move(observer)) {
    master_fd_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master_fd_ < 0) {
        throw_errno("open the line to serve");
    }
    if (::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int saved = errno;
        close_line();
        errno = saved;
        throw_errno("pipe");
    }
    termios tio{};
    // A path that is not a terminal fails here and is served with its settings untouched.
    if (::tcgetattr(master_fd_, &tio) == 0) {
        ::cfmakeraw(&tio);
        // cfmakeraw() does not set these: CLOCAL ignores the modem control lines and CREAD turns
        // the receiver on.
        tio.c_cflag |= CLOCAL | CREAD;
        ::tcsetattr(master_fd_, TCSANOW, &tio);
    }
    thread_ = std::thread([this] { run(); });
}

DeviceLine::~DeviceLine() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    (void)!::write(wake_pipe_[1], "s", 1);
    // The thread must have ended before the line and the pipe it polls are closed.
    thread_.join();
    close_line();
    ::close(wake_pipe_[0]);
    ::close(wake_pipe_[1]);
}

void DeviceLine::publish_as(const std::string& link) {
    // Made beside it and renamed over it, so a host never finds the path missing meanwhile.
    const std::string made = link + ".new";
    std::lock_guard lock(mutex_);
    // create_symlink() fails on an existing name, so a leftover from an interrupted call is
    // removed first.
    std::filesystem::remove(made);
    std::filesystem::create_symlink(slave_path_, made);
    std::filesystem::rename(made, link);
    published_link_ = link;
}

void DeviceLine::set_responder(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

void DeviceLine::send(const Bytes& bytes) {
    std::lock_guard lock(mutex_);  // keeps it from interleaving with a reply being written
    write_bytes(bytes.data(), bytes.size());
}

// The wait releases mutex_ so that run() can take it and close the line. Calling this from the
// responder would deadlock, since the responder runs on the very thread being waited for. Once the
// line is closed, a further call returns at once.
void DeviceLine::hang_up() {
    std::unique_lock lock(mutex_);
    hang_up_requested_ = true;
    (void)!::write(wake_pipe_[1], "h", 1);
    changed_.wait(lock, [this] { return hung_up_; });
}

bool DeviceLine::hung_up() const {
    std::lock_guard lock(mutex_);
    return hung_up_;
}

Bytes DeviceLine::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<Bytes> DeviceLine::frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

void DeviceLine::clear_received() {
    std::lock_guard lock(mutex_);
    // pending_ is kept, so a frame that has half arrived still completes; it will then hold bytes
    // that received() no longer shows.
    received_.clear();
    frames_.clear();
}

bool DeviceLine::wait_for_received(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Counts the bytes held since the last clear_received(). A hang-up wakes the wait but does not
    // end it; the byte count or the timeout does.
    return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

std::optional<Clock::time_point> DeviceLine::last_sent() const {
    std::lock_guard lock(mutex_);
    return last_sent_;
}

std::size_t DeviceLine::replies_sent() const {
    std::lock_guard lock(mutex_);
    return replies_sent_;
}

void DeviceLine::run() {
    for (;;) {
        {
            // The flags are read before each poll. A request made after this check leaves its byte
            // in the pipe, so the poll returns at once and the next pass sees the flag.
            std::lock_guard lock(mutex_);
            if (stop_) {
                return;
            }
            if (hang_up_requested_ && !hung_up_) {
                close_line();
            }
        }
        pollfd fds[2] = {{wake_pipe_[0], POLLIN, 0}, {master_fd_, POLLIN, 0}};
        // After a hang-up the pipe is polled alone, and the thread idles until the destructor
        // stops it.
        const nfds_t count = master_fd_ >= 0 ? 2 : 1;
        if (::poll(fds, count, -1) < 0 && errno != EINTR) {
            return;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            drain(wake_pipe_[0]);
        }
        if (count == 2 && (fds[1].revents & POLLIN) != 0) {
            handle_input();
        }
    }
}

void DeviceLine::handle_input() {
    std::uint8_t chunk[4096];
    const ssize_t n = ::read(master_fd_, chunk, sizeof chunk);
    if (n <= 0) {
        return;
    }
    const Bytes bytes(chunk, chunk + n);
    std::vector<Bytes> complete;
    {
        std::lock_guard lock(mutex_);
        received_.insert(received_.end(), bytes.begin(), bytes.end());
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
        // One read may bring part of a frame or several. With 41 0D 0A 42 pending, 41 0D 0A is
        // moved out and 42 waits; a CR at the end of one read still meets its LF in the next.
        while (const auto end = frame_end(pending_)) {
            complete.emplace_back(pending_.begin(), pending_.begin() + static_cast<long>(*end));
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(*end));
            frames_.push_back(complete.back());
        }
        if (observer_) {
            observer_(Direction::to_device, bytes, Clock::now());
        }
    }
    changed_.notify_all();
    // Runs after the lock is released, because answer() takes mutex_ itself and the mutex is not
    // recursive. New input waits in the terminal's queue meanwhile.
    for (const Bytes& frame : complete) {
        answer(frame);
    }
}

void DeviceLine::answer(const Bytes& frame) {
    Responder responder;
    {
        std::lock_guard lock(mutex_);
        // Copied so that it can run unlocked; a set_responder() call during a reply takes effect
        // from the next frame.
        responder = responder_;
    }
    if (!responder) {
        return;
    }
    const auto arrived = Clock::now();
    const Reply reply = responder(frame);
    for (const Chunk& chunk : reply.chunks) {
        // With a 20 ms delay and 5 ms already spent since the frame, delays_from_frame waits 15
        // ms; otherwise the full 20 ms follow the previous chunk. A negative result means the time
        // has passed, and pause_for() then just checks the flags.
        const Micros wait =
            reply.delays_from_frame
                ? std::chrono::duration_cast<Micros>(arrived + chunk.delay - Clock::now())
                : chunk.delay;
        if (!pause_for(wait)) {
            return;
        }
        // Without a gap the chunk goes out under one lock, so send() cannot split it.
        if (chunk.byte_gap == Micros::zero()) {
            std::lock_guard lock(mutex_);
            if (master_fd_ < 0 || !write_bytes(chunk.bytes.data(), chunk.bytes.size())) {
                return;
            }
            continue;
        }
        // Byte by byte on an absolute schedule, so sleep overshoot does not add up.
        const auto start = Clock::now();
        for (std::size_t i = 0; i < chunk.bytes.size(); ++i) {
            // With a gap of 1000 µs, byte 0 is due at start and byte 3 at start + 3000 µs, however
            // late byte 2 went.
            const auto due = start + chunk.byte_gap * static_cast<long>(i);
            if (!pause_for(std::chrono::duration_cast<Micros>(due - Clock::now()))) {
                return;
            }
            std::lock_guard lock(mutex_);
            if (master_fd_ < 0 || !write_bytes(&chunk.bytes[i], 1)) {
                return;
            }
        }
    }
    std::lock_guard lock(mutex_);
    // A reply without chunks counts too; one cut short by a stop or hang-up has returned before
    // this.
    ++replies_sent_;
    if (reply.hang_up_after) {
        close_line();
    }
}

// Called with mutex_ held.
bool DeviceLine::write_bytes(const std::uint8_t* data, std::size_t size) {
    // An empty chunk skips the loop and succeeds, which lets a chunk serve as a pure delay.
    std::size_t sent = 0;
    while (sent < size && master_fd_ >= 0) {
        // Stamped before the write: once write() starts the host may already hold the bytes,
        // so a stamp taken after it (late by any preemption) would make the host's gap look short.
        const auto writing = Clock::now();
        // The write may take fewer bytes than asked: if 6 of 10 go, the next pass starts at data +
        // 6, and the observer sees two pieces.
        const ssize_t n = ::write(master_fd_, data + sent, size - sent);
        if (n > 0) {
            const Bytes written(data + sent, data + sent + n);
            sent += static_cast<std::size_t>(n);
            last_sent_ = writing;
            if (observer_) {
                observer_(Direction::to_host, written, *last_sent_);
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            // The host's input queue is full; wait for it to read (bounded, so stop stays prompt).
            pollfd pfd{master_fd_, POLLOUT, 0};
            ::poll(&pfd, 1, 50);
            if (stop_ || hang_up_requested_) {
                return false;
            }
            continue;
        }
        return false;
    }
    return sent == size;
}

bool DeviceLine::pause_for(Micros duration) {
    // The deadline is fixed once, so an early wake-up waits for the remainder and not the full
    // duration again.
    const auto until = Clock::now() + duration;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stop_ || hang_up_requested_ || master_fd_ < 0) {
                return false;
            }
        }
        const auto left = until - Clock::now();
        if (left <= Clock::duration::zero()) {
            return true;
        }
        const timespec timeout = to_timespec(left);
        pollfd pfd{wake_pipe_[0], POLLIN, 0};
        if (::ppoll(&pfd, 1, &timeout, nullptr) > 0) {
            // Leave the wake-up for run() to act on; only re-check the flags here.
            if ((pfd.revents & POLLIN) != 0) {
                // Requests set their flag before writing the byte, so no byte is drained here
                // while its flag goes unseen.
                std::lock_guard lock(mutex_);
                if (!stop_ && !hang_up_requested_) {
                    drain(wake_pipe_[0]);
                }
            }
        }
    }
}

// Called with mutex_ held (or before the thread starts / after it ends).
void DeviceLine::close_line() {
    if (!published_link_.empty()) {
        std::error_code ignored;  // gone already is as good
        std::filesystem::remove(published_link_, ignored);
        published_link_.clear();
    }
    if (master_fd_ >= 0) {
        ::close(master_fd_);
        // Setting -1 makes a second call harmless, as when the destructor follows a hang-up. The
        // wake pipe stays open because run() still polls it.
        master_fd_ = -1;
    }
    if (slave_keepalive_fd_ >= 0) {
        ::close(slave_keepalive_fd_);
        slave_keepalive_fd_ = -1;
    }
    if (!hung_up_) {
        hung_up_ = true;
        changed_.notify_all();
    }
}

}  // namespace zelvo::sim
