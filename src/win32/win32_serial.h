// Win32 backend: a communications device as a transport, read windows timed by the driver.
#pragma once

#include <windows.h>

#include "platform/heap_object.h"
#include "transport/transport.h"

namespace zelvo::platform {

using transport::Transport;
using transport::WindowResult;

class Win32Serial final : public Transport {
  public:
    explicit Win32Serial(HANDLE device) : handle(device) {
        InitializeCriticalSection(&cancel_lock_);
    }
    ~Win32Serial() { DeleteCriticalSection(&cancel_lock_); }

    bool configure() override;
    void purge_input() override;
    bool write_all(const std::uint8_t* data, std::size_t size) override;
    WindowResult read_window(std::uint8_t* buffer, std::size_t capacity) override;
    void cancel() override;
    void begin_transfer(Wake* /*shared_wake*/) override {}
    void end_transfer() override;
    void interrupt() override;
    void close() override;

    const HANDLE handle;

  private:
    // The thread inside this port's synchronous I/O, which interrupt() cancels: set and cleared
    // under cancel_lock_, so a cancel never reaches the thread's I/O on anything else.
    class InIo {
      public:
        explicit InIo(Win32Serial& port);
        ~InIo();
        InIo(const InIo&) = delete;
        InIo& operator=(const InIo&) = delete;
        // Whether interrupt() or cancel() came before this I/O began; one that comes during it
        // cancels it.
        bool interrupted() const { return interrupted_; }

      private:
        Win32Serial& port_;
        bool interrupted_;
    };

    // The read window's timing, as the driver times it; false when the driver refuses it.
    bool configure_timeouts();
    // Ends this port's synchronous I/O in progress on another thread, and makes the next read
    // or write that has not reached the driver yet return at once.
    void abort_io();
    // Whether a failed read or write was ended by cancel().
    bool cancelled_now();

    CRITICAL_SECTION cancel_lock_;
    DWORD io_thread_ = 0;
    bool interrupted_ = false;  // under cancel_lock_
    bool cancelled_ = false;    // under cancel_lock_: cancel() came during this transfer
};

}  // namespace zelvo::platform
