// One open serial port: the device behind the platform interface, how its latest read window
// ended, why its latest call failed, and the lock that makes each call on it one whole exchange.
// The classic exports drive one process-wide Port; nothing here knows which API holds it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "ZelvoDll.h"
#include "common/error_text.h"
#include "platform/clock.h"
#include "platform/error_values.h"
#include "platform/heap_object.h"
#include "platform/mutex.h"
#include "platform/prefetch.h"
#include "transport/transport.h"

namespace zelvo::serial {

using transport::ReadEnd;

class Port {
  public:
    // Opens the named device exclusively. Null when it cannot be opened, with the system's error
    // left as the failing call set it, or when memory runs out (ENOMEM).
    static Port* open(const char* name);

    // Purges and releases the device, if it is still held, and frees the port.
    static void close(Port* port);

    // Applies the line settings and the read window's timing; false when the device refuses.
    bool configure();

    // A port opened by a name that reopens (usb:VVVV:PPPP[:SERIAL], or a network name with
    // ?reconnect) whose device has gone: the device opened again if it is back (under whatever
    // name; a new connection with the full line settings); true when the port has a device.
    bool find_device_again();
    // Whether the port's next call opens its device again first (gone, with a name it reopens
    // by): that call can take up to an open's time.
    bool opens_again_when_used() const { return gone() && reopen_name_[0] != '\0'; }

    // How a send ended.
    enum class Sent {
        sent,
        gone,       // the write failed (the device now counts as gone) or the device had gone;
                    // the system's error is the port's recorded one
        cancelled,  // a cancel() ended it (cancelled_error()): part of the frame may be out
    };
    // Sends size bytes as one frame.
    Sent send(const std::uint8_t* data, std::size_t size);

    // Discards what has been received and not yet read. False, with the recorded error, once
    // the device has gone.
    bool purge_input();

    // Reads one window of at most capacity bytes into buffer and returns the count. A failing
    // read is tried a few times while it delivers nothing; then the device counts as gone. Once
    // gone, 0 at once, the read end device_gone and the system's error the recorded one. A
    // cancel() ends the window with what it has (read end cancelled), never retried.
    std::size_t read(std::uint8_t* buffer, std::size_t capacity);

    // A window that shares one wait with other ports' windows (exchange_all): the port's window
    // source, the transfer begun so that interrupt() ends it; null when the port's windows
    // cannot share a wait (a driver times them), when the device has gone or the port is being
    // closed. Each begun window is ended with end_shared_window().
    // wake: the shared wait's wake-up, for sources with none of their own (may be null).
    transport::WindowSource* begin_shared_window(platform::Wake* wake);
    // Whether the port's windows can share a wait (the library times them, on a handle the wait
    // can watch).
    bool windows_share_waits() const;
    // Records how a shared window ended (the device as gone when it failed): the count.
    std::size_t end_shared_window(const transport::WindowResult& window);
    // Ends a begun shared window that never ran, recording nothing.
    void cancel_shared_window() { end_transfer(); }

    // Ends the call in progress on another thread at once (its send or read fails: "the port was
    // closed during a write"), and every later one. For a close from any thread.
    void interrupt();

    // A call of the handle API on this port, from its start to its end, with the port's lock
    // held: cancel() ends it.
    void begin_call();
    void end_call();
    // Ends the call in progress, if any, at once and for that call only: its send returns
    // Sent::cancelled, its window ends with what it has (ReadEnd::cancelled), nothing later is
    // sent or read in it; the port stays open. With no call in progress nothing happens. From
    // any thread; takes only the lock that guards the transport, which no call holds for long.
    void cancel();

    // Once gone, the dead device has been released: sends fail and reads return nothing at once,
    // until the port is closed.
    bool gone() const { return transport_ == nullptr; }
    // Whether interrupt() has been called: the port is being closed. Read without the lock, as
    // a close can come just after the lock's release anyway.
    bool interrupted() const { return interrupted_.load(std::memory_order_acquire); }
    ReadEnd last_end() const { return last_end_; }
    int last_error() const { return last_error_; }  // the system's error when gone, else 0
    // Sets the system's error, and the port's text, to those recorded when the device went away:
    // a call on a gone port gives the same reason as the call that found it gone.
    void restore_last_error() {
        error_text_.set("%s", gone_text_.text());  // only the port's calling thread writes it
        platform::set_system_error(last_error_);
    }

    // In the child of a fork(): the port's locks start again unlocked and no transfer is in
    // progress (the parent's threads are not there).
    void reset_in_fork_child();

    // A host's trace of the line: fn(context, event, data, length, microseconds since the open)
    // for each frame written, each chunk received, each window's end and the device going away
    // (ZELVO_TRACE_*); null fn: none. Called with the port's lock held.
    using TraceFn = void(ZELVO_CALL*)(void*, std::int32_t, const std::uint8_t*, std::int32_t,
                                      std::int64_t);
    void set_trace(TraceFn fn, void* context);

    // Starts loading what a transfer on the port reads first, for a loop over many ports that
    // comes to this one a few turns later: its own fields (only their addresses are read here),
    // and, once those are in, its device's (which reads the device pointer: only on the thread
    // whose call holds the port).
    void prefetch() const { platform::prefetch_for_write(this, &opened_at_ + 1); }
    void prefetch_device() const {
        if (transport_ != nullptr) {
            platform::prefetch_head_for_write(transport_);
        }
    }

    ErrorText& error_text() { return error_text_; }
    const ErrorText& error_text() const { return error_text_; }
    platform::Mutex& mutex() { return mutex_; }

  private:
    // Made and destroyed only by open() and close().
    template <typename T, typename... Args>
    friend T* platform::make_in(void* memory, Args&&... args);
    template <typename T>
    friend void platform::delete_object(T* object);
    explicit Port(transport::Transport* transport) : transport_(transport) {}
    ~Port() = default;
    // Around each transfer: whether it may go on (the transport then in its transfer, until
    // end_transfer), or the port is being closed, or its call was cancelled.
    enum class Begun { go, closed, cancelled };
    Begun begin_transfer(platform::Wake* shared_wake);
    void end_transfer();
    // Whether a transfer that failed with error was ended by a cancel (not by a close).
    bool ended_by_cancel(int error);
    void mark_gone(const char* during);
    void trace(std::int32_t event, const std::uint8_t* data, std::size_t length) {
        if (trace_fn_ != nullptr) {
            emit(event, data, length);
        }
    }
    void emit(std::int32_t event, const std::uint8_t* data, std::size_t length);
    // Records a window's end in the trace, and the device as gone when it failed.
    void finish_window(const transport::WindowResult& window, const std::uint8_t* buffer);
    static void on_chunk(void* port, const std::uint8_t* data, std::size_t size);

    transport::Transport* transport_;  // null once the device has gone and been released
    // Guards transport_ between interrupt() on a closing thread and its release by the calling
    // thread; the calling thread alone uses the transport otherwise.
    platform::Mutex transport_mutex_;
    std::atomic<bool> interrupted_{false};  // set under transport_mutex_
    bool in_transfer_ = false;              // under transport_mutex_
    bool in_call_ = false;                  // under transport_mutex_
    bool cancelled_ = false;  // under transport_mutex_: cancel() came during this call
    ReadEnd last_end_ = ReadEnd::none;
    int last_error_ = 0;
    // What every transfer reads, kept together in front of the texts: a fleet's round touches
    // each port's first lines only.
    platform::Mutex mutex_;
    TraceFn trace_fn_ = nullptr;
    void* trace_context_ = nullptr;
    platform::Nanos opened_at_ = 0;
    ErrorText error_text_;
    ErrorText gone_text_;         // why the device went away, once it has
    char reopen_name_[320] = "";  // the name it reopens by once its device has gone, or ""
    long opener_ = 0;             // the process that opened it: a child of fork() never reopens
};

// In the child of a fork(): every lock of the library starts again unlocked (a thread of the
// parent may have held one), so that the child's calls and closes never wait for ever.
void reset_in_fork_child_process();

}  // namespace zelvo::serial
