// The narrow interface between a port and the device behind it: one open transport per port.
// The platform backends implement it for a local serial device (posix/, win32/),
// the network layer for network serial servers; nothing above this header knows which one a
// port uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/wake.h"
#include "transport/read_window.h"
#include "transport/window_timing.h"

namespace zelvo::transport {

// One open device. Objects are made by an open function and end with close(); the library
// allocates them with the C runtime, so they are never deleted through this class.
class Transport {
  public:
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Puts the line into 9600 8N1 binary mode with XON/XOFF off and DTR/RTS held off, sizes the
    // driver queues and sets the read window's timing where the driver times reads. False when
    // the device refuses any of it.
    virtual bool configure() = 0;

    // Discards what has been received and not yet read, in the driver and, on a network port, at
    // the server. What is queued for sending stays: a write returns before its last bytes leave
    // some drivers, and those bytes belong to a frame the host was told was sent.
    virtual void purge_input() = 0;

    // Writes all size bytes and waits until they are on the line; true only when every byte
    // was taken.
    virtual bool write_all(const std::uint8_t* data, std::size_t size) = 0;

    // Reads one window of at most capacity bytes into buffer (see read_window.h).
    virtual WindowResult read_window(std::uint8_t* buffer, std::size_t capacity) = 0;

    // The source of this transport's windows where the library times them itself, so that
    // windows on several transports can share one wait (run_windows); null where a driver times
    // them (Windows).
    virtual WindowSource* window_source() { return nullptr; }

    // Ends the write or read window in progress on another thread at once, for that transfer
    // only: the write fails with the platform's cancelled error, the window ends with the bytes
    // it has (ReadEnd::cancelled); the transport stays as it was and its next transfer runs as
    // usual. Called only between begin_transfer() and end_transfer(), from any thread.
    virtual void cancel() = 0;

    // Around each write and each window, on the thread that makes it. shared_wake: for a window
    // in a wait shared with other ports' windows (run_windows), that wait's wake-up, which a
    // transport with no wake-up of its own signals to cancel; null for a transfer alone (such a
    // transport then takes one of its own for the transfer).
    virtual void begin_transfer(platform::Wake* shared_wake) = 0;
    virtual void end_transfer() = 0;

    // Ends the write or read window in progress on another thread at once, and every later
    // one: they fail with the platform's cancelled error (ECANCELED, ERROR_OPERATION_ABORTED).
    // Safe to call from any thread while another is inside a call; the transport stays valid
    // until close().
    virtual void interrupt() = 0;

    // Purges the queues the platform's close purges (on Windows both driver queues, on a
    // network server both of its buffers, on POSIX the input: every write there has already
    // waited for its bytes to leave), drops DTR and RTS where the transport has them, releases
    // the device and frees this object. In a child of fork() it only releases what the child
    // inherited. The system's error value is left as it was.
    virtual void close() = 0;

  protected:
    Transport() = default;
    ~Transport() = default;
};

// A local serial device, opened exclusively; implemented by each platform backend. Null on
// failure, with the platform's error value as the failing call set it. A name that is no serial
// device (a regular file, directory, FIFO, socket, /dev/null) is refused before anything is
// written to it, with not_a_serial_device_error().
Transport* open_local_device(const char* name);

}  // namespace zelvo::transport
