// One open serial port: the device behind the platform interface, how its latest read window
// ended, why its latest call failed, and the lock that makes each call on it one whole exchange.
// The classic exports drive one process-wide Port; nothing here knows which API holds it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/error_text.h"
#include "platform/mutex.h"
#include "platform/transport.h"

namespace zelvo::serial {

// How the latest read window on a port ended; the values are the public ZELVO_READ_* ones.
enum class ReadEnd : std::int32_t {
    none = 0,         // no window yet since the port was opened
    full = 1,         // the capacity filled
    gap = 2,          // the read interval passed after the latest byte
    timeout = 3,      // the window's total time passed
    device_gone = 4,  // a read or write failed: the device went away
};

class Port {
  public:
    // Opens the named device exclusively. Null when it cannot be opened, with the system's error
    // left as the failing call set it, or when memory runs out (ENOMEM).
    static Port* open(const char* name);

    // Purges and releases the device, if it is still held, and frees the port.
    static void close(Port* port);

    // Applies the line settings, then the read timeouts; false at the first the device refuses.
    bool configure();

    // Sends size bytes as one frame. False when the write fails; the device then counts as gone.
    bool send(const std::uint8_t* data, std::size_t size);

    // Reads one window of at most capacity bytes into buffer and returns the count. A failing
    // read is tried a few times while it delivers nothing; then the device counts as gone.
    std::size_t read(std::uint8_t* buffer, std::size_t capacity);

    // Ends the call in progress on another thread at once (its send or read fails: "the port was
    // closed during a write"), and every later one. For a close from any thread.
    void interrupt();

    // Once gone, the dead device has been released: sends fail and reads return nothing at once,
    // until the port is closed.
    bool gone() const { return transport_ == nullptr; }
    // Whether interrupt() has been called: the port is being closed.
    bool interrupted();
    ReadEnd last_end() const { return last_end_; }
    int last_error() const { return last_error_; }  // the system's error when gone, else 0

    // In the child of a fork(): the port's locks start again unlocked and no transfer is in
    // progress (the parent's threads are not there).
    void reset_in_fork_child();

    ErrorText& error_text() { return error_text_; }
    const ErrorText& error_text() const { return error_text_; }
    platform::Mutex& mutex() { return mutex_; }

  private:
    explicit Port(platform::Transport* transport) : transport_(transport) {}
    ~Port() = default;
    // Around each transfer: false (nothing to do) once the port has been interrupted.
    bool begin_transfer();
    void end_transfer();
    void mark_gone(const char* during);

    platform::Transport* transport_;  // null once the device has gone and been released
    // Guards transport_ between interrupt() on a closing thread and its release by the calling
    // thread; the calling thread alone uses the transport otherwise.
    platform::Mutex transport_mutex_;
    bool interrupted_ = false;  // under transport_mutex_
    bool in_transfer_ = false;  // under transport_mutex_
    ReadEnd last_end_ = ReadEnd::none;
    int last_error_ = 0;
    ErrorText error_text_;
    platform::Mutex mutex_;
};

// In the child of a fork(): every lock of the library starts again unlocked (a thread of the
// parent may have held one), so that the child's calls and closes never wait for ever.
void reset_in_fork_child_process();

}  // namespace zelvo::serial
