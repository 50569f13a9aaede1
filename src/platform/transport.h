// The narrow interface between the serial link and the outside world: one open transport per
// port. Backends implement it for a local serial device (posix/, win32/) and for network serial
// servers (network/); open_transport() picks one by the port's name, and nothing above this
// header knows which one a port uses.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelvo::platform {

// What ended a read window.
enum class WindowEnd {
    full,     // capacity bytes arrived
    gap,      // the read interval passed after the latest byte
    timeout,  // the window's total time passed
    failed,   // the read call failed, or the device went away
};

// How one read window ended.
struct WindowResult {
    std::size_t received = 0;  // bytes placed at the start of the buffer
    WindowEnd end = WindowEnd::timeout;
    bool failed() const { return end == WindowEnd::failed; }
};

// One open device. Objects are made by open_transport() and end with close(); the library
// allocates them with the C runtime, so they are never deleted through this class.
class Transport {
  public:
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Puts the line into 9600 8N1 binary mode with XON/XOFF off and DTR/RTS held off, and sizes
    // the driver queues. False when the device refuses the settings.
    virtual bool apply_line_settings() = 0;

    // Applies the read window's timeouts where the driver times reads; false when refused.
    virtual bool apply_timeouts() = 0;

    // Discards what the device holds for sending and what has been received.
    virtual void purge() = 0;

    // Writes all size bytes and waits until they are on the line; true only when every byte
    // was taken.
    virtual bool write_all(const std::uint8_t* data, std::size_t size) = 0;

    // Reads one window of at most capacity bytes into buffer (see line_constants.h).
    virtual WindowResult read_window(std::uint8_t* buffer, std::size_t capacity) = 0;

    // Ends the write or read window in progress on another thread at once, and every later
    // one: they fail with the platform's cancelled error (ECANCELED, ERROR_OPERATION_ABORTED).
    // Safe to call from any thread while another is inside a call; the transport stays valid
    // until close().
    virtual void interrupt() = 0;

    // Drops DTR and RTS where the transport has them, releases the device and frees this
    // object. The system's error value is left as it was.
    virtual void close() = 0;

  protected:
    Transport() = default;
    ~Transport() = default;
};

// Opens the named port exclusively: rfc2217://HOST:PORT and socket://HOST:PORT reach a network
// serial server; any other name is a local device, passed to the platform's open unchanged.
// Null on failure, with the platform's error value as the failing call set it. A local name that
// is not a serial device (a regular file, directory, FIFO, socket, /dev/null) is refused before
// anything is written to it, with not_a_serial_device_error().
Transport* open_transport(const char* name);

// The error the latest failing call on this thread left: errno, or GetLastError() on Windows.
int last_system_error();

// The error value open_transport() leaves for a name that is not a serial device: ENOTTY, or
// ERROR_INVALID_HANDLE on Windows.
int not_a_serial_device_error();

// The error value of a call that interrupt() ended: ECANCELED, or ERROR_OPERATION_ABORTED.
int cancelled_error();

// Sets errno, or the last-error value on Windows.
void set_system_error(int error);

// This process's id. A transport inherited through fork() belongs to the process that opened
// it: in a child it only releases its descriptors, and never purges the line, drops its modem
// lines, clears its exclusivity or wakes the opener's waits.
long current_process_id();

// Why the latest open_transport() or line settings on this thread failed, in the transport's
// own words, when the system's error says too little ("the server said: Port already in use",
// "the server set the baud rate to 115200, not 9600"); null when there is nothing to add.
const char* failure_detail();
void clear_failure_detail();
void set_failure_detail(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Has handler run in the child after every fork() (POSIX; nothing on Windows). Registered once
// however often it is called.
void call_in_fork_child(void (*handler)());

}  // namespace zelvo::platform
