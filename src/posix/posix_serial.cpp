// POSIX backend: opening, configuring and releasing a terminal device.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/error_values.h"
#include "platform/hot_path.h"
#include "platform/line_settings.h"
#include "posix/device_nodes.h"
#include "posix/glibc_baseline.h"
#include "posix/lock_holder.h"
#include "posix/low_latency.h"
#include "posix/posix_serial.h"
#include "posix/wake_descriptor.h"
#include "transport/kept_waits.h"

namespace zelvo::platform {
namespace {

// Closes fd without disturbing the errno of the failure that led here.
void close_keeping_errno(int fd) {
    const SavedSystemError kept;
    ::close(fd);
}

// Drops DTR and RTS. Devices without modem lines (pseudo-terminals) refuse this; that is fine.
void drop_modem_lines(int fd) {
    const SavedSystemError kept;
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)::ioctl(fd, TIOCMBIC, &lines);
}

// Whether a fence that the programs beside us honour says the device is held: the flock of
// another opener of this library (read from the lock table for a pseudo-terminal, which
// TIOCEXCL does not fence) or a UUCP lock of a live process. Decided before the open, so that a
// refused opener never opens the device.
bool held_by_another(const char* name, const struct stat& node, const UucpLocks& locks) {
    return (is_pseudo_terminal(node) && flock_holder(name) != 0) || uucp_lock_holder(locks) != 0;
}

Transport* open_terminal(const char* name) {
    // Only a terminal device is a port: a regular file, directory, FIFO or socket given as the
    // name is refused before it is opened, so that nothing is ever written into it.
    struct stat node {};
    const bool found = file_status(name, &node) == 0;
    if (found && !S_ISCHR(node.st_mode)) {
        errno = ENOTTY;
        return nullptr;
    }
    UucpLocks locks = found ? uucp_lock_names(name, node) : UucpLocks{};
    if (found && held_by_another(name, node, locks)) {
        errno = EBUSY;
        return nullptr;
    }
    // O_NONBLOCK: do not wait for carrier; reads and writes wait in poll() instead.
    const int fd = open_refused_when_held(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return nullptr;
    }
    // A character device that is no terminal (/dev/null, /dev/zero) is refused the same way.
    if (::isatty(fd) == 0) {
        ::close(fd);
        errno = ENOTTY;
        return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            errno = EBUSY;  // held by another opener: the device is busy
        }
        close_keeping_errno(fd);
        return nullptr;
    }
    // TIOCEXCL keeps out openers that do not take the lock; a non-terminal refuses it harmlessly.
    // Not on a pseudo-terminal: there the flag outlives a holder that ends without closing (the
    // other side stays open) and only CAP_SYS_ADMIN clears it; its fences are the flock and the
    // UUCP lock.
    struct stat opened {};
    const bool pseudo_terminal = descriptor_status(fd, &opened) == 0 && is_pseudo_terminal(opened);
    if (!pseudo_terminal && ::ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY && errno != EINVAL) {
        close_keeping_errno(fd);
        return nullptr;
    }
    // From here a failure gives the exclusivity back before closing: the terminal stays
    // exclusive while anyone else has it open, and would refuse every later opener.
    const auto release = [fd, &locks] {
        const SavedSystemError kept;
        (void)::ioctl(fd, TIOCNXCL);
        ::close(fd);
        release_uucp_locks(locks);
    };
    if (!found) {
        (void)descriptor_status(fd, &node);
        locks = uucp_lock_names(name, node);
    }
    if (!take_uucp_locks(locks)) {  // a live process took one since the check above
        release();
        return nullptr;
    }
    const int wake_fd = open_wake_descriptor();
    if (wake_fd < 0) {
        release();
        return nullptr;
    }
    drop_modem_lines(fd);
    // A USB adapter hands each byte over at once, not at its latency timer (16 ms on ftdi_sio),
    // so that the read window's 100 ms gap is timed from when the byte came.
    const bool low_latency_set = turn_on_low_latency(fd);
    Transport* device =
        new_packed_object<PosixSerial>(fd, wake_fd, !pseudo_terminal, low_latency_set, locks);
    if (device == nullptr) {
        if (low_latency_set) {
            turn_off_low_latency(fd);
        }
        close_keeping_errno(wake_fd);
        release();
    }
    return device;
}

}  // namespace

bool PosixSerial::configure() {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        return false;
    }
    // Raw binary: no line editing, echo, signals, output processing or CR/LF translation.
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF | IXANY | INPCK);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // 8 data bits, no parity, one stop bit, receiver on, lines kept on close; no hardware flow
    // control (an earlier program may have left CRTSCTS on, and a 3-wire device would then hold
    // every write for ever) and modem status ignored (DTR is held low here, so no carrier).
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | HUPCL | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    static_assert(kBaudRate == 9600);
    if (::cfsetispeed(&tio, B9600) != 0 || ::cfsetospeed(&tio, B9600) != 0) {
        return false;
    }
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        return false;
    }
    // tcsetattr succeeds when any change took; check that the ones that matter did.
    termios applied{};
    if (::tcgetattr(fd, &applied) != 0) {
        return false;
    }
    const tcflag_t must_be_clear = ICANON | ECHO | ISIG;
    if ((applied.c_lflag & must_be_clear) != 0 || (applied.c_cflag & CSIZE) != CS8 ||
        (applied.c_iflag & (IXON | IXOFF)) != 0 || (applied.c_cflag & CRTSCTS) != 0 ||
        ::cfgetospeed(&applied) != B9600) {
        errno = EINVAL;
        return false;
    }
    return true;
}

// Discards what has been received and not read. The output queue is always empty here, since
// every write waits until its frame has drained; flushing it as well would reach, on a
// pseudo-terminal, into the other side's unread input and throw away frames already sent.
void PosixSerial::purge_input() {
    if (in_opener()) {
        (void)::tcflush(fd, TCIFLUSH);
    }
}

void PosixSerial::cancel() {
    const SavedSystemError kept;
    cancel_requested.store(true);
    if (child_wake_ != nullptr) {
        signal_wake(child_wake_);
    } else if (in_opener()) {
        signal_wake_descriptor(wake_fd);
    }
}

ZELVO_HOT_PATH void PosixSerial::begin_transfer(
    Wake* /*shared_wake: the port's own is in every wait*/) {
    if (!in_opener()) {
        child_wake_ = take_wake();
    }
}

ZELVO_HOT_PATH void PosixSerial::end_transfer() {
    if (cancel_requested.exchange(false) && child_wake_ == nullptr && in_opener()) {
        drain_wake_descriptor(wake_fd);  // quiet again for the next transfer
    }
    if (child_wake_ != nullptr) {
        give_back_wake(child_wake_);
        child_wake_ = nullptr;
    }
}

void PosixSerial::interrupt() {
    if (!in_opener()) {
        return;  // the wake descriptor is the opener's too
    }
    signal_wake_descriptor(wake_fd);  // readable from now on: every wait ends
}

void PosixSerial::close() {
    const SavedSystemError kept;
    if (in_opener()) {
        (void)::tcflush(fd, TCIFLUSH);
        // The line is left with DTR and RTS off, whatever another opener did to them.
        drop_modem_lines(fd);
        if (low_latency_set_here) {
            turn_off_low_latency(fd);  // as the port was found
        }
        (void)::ioctl(fd, TIOCNXCL);
    }
    transport::forget_kept_registration(*this);  // before the descriptor can name another file
    ::close(fd);  // releases the flock once no process holds the descriptor
    ::close(wake_fd);
    if (in_opener()) {
        release_uucp_locks(locks);  // only the process the locks name removes them
    }
    delete_object(this);
}

}  // namespace zelvo::platform

namespace zelvo::transport {

Transport* open_local_device(const char* name) {
    return platform::open_terminal(name);
}

}  // namespace zelvo::transport
