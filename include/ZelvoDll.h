/*
 * ZelvoDll: talk to the Zelvo device over a serial port. This header is the library's manual.
 *
 * Two APIs over the same serial link:
 *   - the classic exports (OpenCommPort ... LastReadEnd) drive one process-wide port and return
 *     reply buffers that the library allocates;
 *   - the handle API (Zelvo*) opens any number of ports, one handle each, and copies replies
 *     into the caller's buffers.
 * Every port runs 9600 baud, 8 data bits, no parity, one stop bit, no XON/XOFF, DTR and RTS held
 * off, and is opened exclusively: a device that a handle or the classic API holds, here or in
 * another process, cannot be opened again (EBUSY; on Windows the system refuses a second
 * opener, usually with ERROR_ACCESS_DENIED).
 *
 * Sharing a Linux machine: while it holds a local device the library takes the UUCP lock files
 * that the programs beside it honour (ser2net built with locking, sredird, minicom and the like):
 * /var/lock/LCK..NAME (the path after /dev/, further / as _; for a link also its target's) and
 * LCK.MAJOR.MINOR, the holder's pid in ten digits, removed at close. It is the one file the
 * library writes; where the folder is missing or not writable it opens without one. Before
 * opening a device it honours theirs: a lock of a live process refuses the open (EBUSY, "in use
 * by pid 812 (sredird)") and the device is never opened; a stale one is taken over. A real
 * device is also marked TIOCEXCL (every other opener is refused by the kernel); a
 * pseudo-terminal is not, since the flag would outlive a holder that ended without closing:
 * there the fences are the flock every opener of this library takes and the lock file, so a
 * program that honours neither (cat) can open a pseudo-terminal the library holds. Network names
 * take no lock: the server holds the device.
 *
 * Port names: "/dev/ttyUSB0" on Linux; "COM3" or "\\.\COM12" on Windows (a bare COMn is opened
 * as \\.\COMn); rfc2217://HOST:PORT (a network serial server speaking RFC 2217, which the
 * library sets to the same line) and socket://HOST:PORT (a raw TCP stream) everywhere;
 * usb:VVVV:PPPP and usb:VVVV:PPPP:SERIAL (vendor and product in hex, any case; the serial number
 * exactly as the adapter reports it), which open the one present USB serial device of that
 * identity, whatever name the system gave it: none present is ENOENT, several are ENOTUNIQ
 * (ERROR_FILE_NOT_FOUND, ERROR_DUP_NAME on Windows), never a guess, and the reason names the
 * devices that are there (see ZelvoListPorts). A port opened by an identity name follows its
 * device: once the device has gone away, each call on the port looks for the identity again
 * and, when the device is back (under any name), reopens it with the full line settings and
 * carries on with the call; while it is not back the call fails at once as for any gone device.
 * A port opened by a plain name stays dead until it is closed.
 *
 * Network ports: rfc2217://HOST:PORT and socket://HOST:PORT, with ?reconnect after the port
 * for a port that follows its server: once the connection is gone, each later call connects
 * again (within the open's bounds, with the full line settings, traced as ZELVO_TRACE_REOPEN;
 * inside ZelvoExchangeAll all at once, beside the other ports' windows) and carries on. Without
 * it a gone connection stays gone. Any other option is refused: EINVAL, "there is no option
 * 'NAME' (the one option is ?reconnect)".
 * What an RFC 2217 server sends before it has acknowledged the line settings (a banner, bytes
 * received at its earlier settings) is its own text, not a reply: the first window starts
 * empty. A server that refuses the port and ends the connection fails the open with its
 * words: "cannot open NAME: the server refused the port: Port already in use" (EBUSY,
 * ERROR_BUSY), "...: Device open failure: ..." (ENOENT, ERROR_FILE_NOT_FOUND: the server could
 * not open its device), other text with the connection's own error; one that ends it without a
 * word: "cannot open NAME: the server ended the connection: REASON". After the open every byte
 * is the device's, never quoted as a reason. socket:// has no negotiation: a raw server's banner
 * reaches the first reply; ZelvoPurge right after the open removes it. Closing a network port
 * waits until the server has ended the connection, at most 1 s, so that the same name opens
 * again at once (a server may free its device only then).
 *
 * A local name that is no serial device (a regular file, a folder, a FIFO, a socket, /dev/null;
 * on Windows a handle that is no communications device) is refused before anything is written
 * to it: ENOTTY (ERROR_INVALID_HANDLE), "cannot open NAME: not a serial device".
 *
 * Frames: a frame ends at its first CR LF pair; zero bytes before it are sent like any other.
 *
 * The read window. Every read, and the reply of every command, is one window of up to 1024
 * bytes (fewer when the caller's capacity is smaller). It ends at the first of:
 *   ZELVO_READ_FULL     the capacity filled;
 *   ZELVO_READ_GAP      100 ms passed after the latest byte with no other;
 *   ZELVO_READ_TIMEOUT  1324 ms passed since the window began, with or without bytes (a silent
 *                       device, or one that trickles bytes closer together than 100 ms);
 *   ZELVO_READ_DEVICE_GONE  the device went away (a read or write failed);
 *   ZELVO_READ_CANCELLED    ZelvoCancel ended it from another thread (with the bytes so far).
 * These mean the same on Linux and Windows, for local and network ports. Bytes beyond the
 * window's capacity, and bytes of a reply that comes after its window ended (a device slower
 * than 1324 ms), stay queued and are the first bytes of the next read: ZelvoPurge discards them.
 *
 * A device that goes away (unplugged, hung up) is released at once, so that a returning USB
 * adapter gets its old name back; from then on every call on the port fails at once until it is
 * closed. Close and open it again once the device is back.
 *
 * Results of the handle API, the same for every call that returns int32_t:
 *   >= 0                the byte count (or, for ZelvoLastReadEnd, a ZELVO_READ_* value);
 *   ZELVO_DEVICE_GONE   (-1) the device went away, now or earlier: errno (GetLastError() on
 *                       Windows) is set to the failure the port recorded, the same value
 *                       ZelvoLastReadEnd reports, on this call and every later one;
 *   ZELVO_REFUSED       (-2) the arguments were refused or the handle names no open port:
 *                       nothing was sent or read, errno is left as it was;
 *   ZELVO_CANCELLED     (-3) ZelvoCancel ended the call's write: errno ECANCELED
 *                       (ERROR_OPERATION_ABORTED on Windows); part of the frame may have gone
 *                       out (the device answers it as it answers any bad frame); nothing was
 *                       read; the port stays open and its next call runs as usual.
 * Calls that return bool say false for the first two cases. ZelvoErrorText says why, in words.
 *
 * Out of memory: a call that cannot get the memory it needs before it sends anything returns
 * ZELVO_REFUSED (NULL from ZelvoOpen and OpenCommPort) with errno ENOMEM
 * (ERROR_NOT_ENOUGH_MEMORY on Windows): nothing sent or read, no port touched. ZelvoExchangeAll
 * takes the memory for all its ports before its first frame goes out; what a wait needs beyond
 * that (a port's first wait, a thread) it takes after, and where it cannot, reads those windows
 * by other means (a thread each, or one after another) rather than lose a reply.
 *
 * Threads: any thread may call. Each port has its own lock: calls on different ports run at the
 * same time, calls on one port wait for each other, and a command is one whole exchange (its
 * write and the read of its reply are never split by another thread's call). The classic
 * exports share one lock. A host that sends with PortWrite/ZelvoWrite and reads with
 * PortRead/ZelvoRead makes two calls; another thread can come between them. Writes have no time
 * limit: a write waits until the port has taken the frame, unless the device goes away or the
 * port is closed.
 *
 * Handles are tokens, not addresses: a handle that was closed, or never opened, is refused
 * (ZELVO_REFUSED, false, "not an open port"), never used, and a closed handle's value never
 * names a later port. ZelvoClose is safe from any thread at any time: a call in progress on the
 * port is ended first and returns ZELVO_DEVICE_GONE ("the port was closed during a write",
 * ECANCELED, on Windows ERROR_OPERATION_ABORTED), and the close returns at once.
 *
 * After fork(), a child that closes an inherited port only releases its descriptor: the
 * parent's port keeps its input, its lines and its exclusivity. The child finds every lock of
 * the library free.
 *
 * The library keeps no log, shows no message, and needs nothing but the C runtime and the
 * operating system. It starts no thread except for ZelvoExchangeAll (see there), which keeps
 * the threads it starts for later calls: one idle for 2 s ends, and unloading the library (or
 * the process's exit) ends the idle ones first.
 */
#ifndef ZELVODLL_H
#define ZELVODLL_H

#include <stdint.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

/* Calling convention of every export: __stdcall on 32-bit Windows, the platform default elsewhere.
 */
#if defined(_WIN32) && (defined(_M_IX86) || defined(__i386__))
#define ZELVO_CALL __stdcall
#else
#define ZELVO_CALL
#endif

/* Windows exports are named by the module-definition file; the attribute only marks imports. */
#if defined(_WIN32)
#if defined(ZELVO_BUILDING_LIBRARY)
#define ZELVO_API
#else
#define ZELVO_API __declspec(dllimport)
#endif
#else
#define ZELVO_API __attribute__((visibility("default")))
#endif

/* The version of this header; ZelvoLibraryVersion() gives the loaded library's. */
#define ZELVO_VERSION_MAJOR 1
#define ZELVO_VERSION_MINOR 2
#define ZELVO_VERSION_PATCH 0

/* Size of every classic reply buffer, and the most bytes one read window delivers. */
#define ZELVO_REPLY_BUFFER_SIZE 2048
#define ZELVO_REPLY_MAX_LENGTH 1024

/* Most digit fields WriteSet accepts after its count byte. */
#define ZELVO_WRITESET_MAX_DIGITS 498

/* Longest frame PortWrite scans for its CR LF terminator, terminator included. */
#define ZELVO_FRAME_MAX_LENGTH 65536

/* How a read window ended (LastReadEnd, ZelvoLastReadEnd); see "The read window" above. */
#define ZELVO_READ_NONE 0 /* no window since the port was opened, or no port open */
#define ZELVO_READ_FULL 1
#define ZELVO_READ_GAP 2
#define ZELVO_READ_TIMEOUT 3
#define ZELVO_READ_DEVICE_GONE 4
#define ZELVO_READ_CANCELLED 5 /* since 1.2 */

/* Results of the handle API (see above). */
#define ZELVO_DEVICE_GONE (-1)
#define ZELVO_REFUSED (-2)
#define ZELVO_CANCELLED (-3) /* since 1.2 */

/* What a trace reports (ZelvoSetTrace). */
#define ZELVO_TRACE_WRITE 1        /* a frame the port took: its bytes */
#define ZELVO_TRACE_RECEIVED 2     /* bytes received, each run as the read got it */
#define ZELVO_TRACE_WINDOW_END 3   /* a window ended: its ZELVO_READ_* in length */
#define ZELVO_TRACE_DEVICE_GONE 4  /* the device went away: the system's error in length */
#define ZELVO_TRACE_REOPEN 5       /* a port named by identity found its device again */
#define ZELVO_TRACE_WINDOW_START 6 /* a window began (since 1.2) */

#ifdef __cplusplus
extern "C" {
#endif

/* ==== The classic exports: one process-wide port ============================================
 *
 * Reply buffers: PortRead, GetVer, ReadSet, SetDefault and WriteSet return a new 2048-byte
 * buffer that the caller owns. It holds the bytes of one read window (at most 1024) followed by
 * zero bytes, so it can be read as a NUL-terminated string; ReplyLength gives the exact count,
 * which matters when the reply holds zero bytes. Give every buffer back with ReleaseReply once
 * it has been read; the library never frees one on its own.
 */

/*
 * OpenCommPort: opens port_name as the process-wide port; a port opened earlier is closed first.
 * Returns: true when the device opened and took the line settings. false when it could not be
 *   opened (no port is then held) or opened but refused the settings (the port stays open:
 *   close it with CloseCommPort).
 * Errors: after false, errno (GetLastError() on Windows) tells why, and GetErrorText says it
 *   in the words ZelvoOpen gives (who holds the port, how to be let in, which ports there are).
 *   A null name is refused ("port name is null").
 * Since: 1.0.
 */
ZELVO_API bool ZELVO_CALL OpenCommPort(const char* port_name);

/*
 * CloseCommPort: ends a classic call still in progress on another thread, purges the port's
 *   queues, drops DTR and RTS and closes it; a network port as ZelvoClose closes it.
 * Returns: true when a port was open; false when none was.
 * Since: 1.0.
 */
ZELVO_API bool ZELVO_CALL CloseCommPort(void);

/*
 * PortWrite: sends frame up to and including its first CR LF pair, and returns once the port
 *   has taken it.
 * Returns: the bytes sent; 0 when nothing was sent: no port open (the frame is then not read
 *   at all), a null frame, no CR LF within the first ZELVO_FRAME_MAX_LENGTH bytes or before
 *   memory that cannot be read, or a write that failed (LastReadEnd then reports
 *   ZELVO_READ_DEVICE_GONE).
 * Errors: a null frame or a missing terminator is a refusal: GetErrorText says why. The scan
 *   reads the caller's memory up to the terminator: always end frames in CR LF.
 * Since: 1.0.
 */
ZELVO_API int32_t ZELVO_CALL PortWrite(const char* frame);

/*
 * PortRead: waits one read window and returns a new reply buffer holding what arrived.
 * Returns: the buffer; it holds no bytes when no port is open, nothing arrived, or the device
 *   went away (LastReadEnd tells which). Null only when memory runs out.
 * Since: 1.0.
 */
ZELVO_API char* ZELVO_CALL PortRead(void);

/*
 * GetVer, ReadSet, SetDefault: send the command's frame and return the reply of one window, as
 *   PortRead does. The frames: AA FA AA 0D 0A, AA FA 01 0D 0A, AA FA 02 0D 0A.
 * Since: 1.0.
 */
ZELVO_API char* ZELVO_CALL GetVer(void);
ZELVO_API char* ZELVO_CALL ReadSet(void);
ZELVO_API char* ZELVO_CALL SetDefault(void);

/*
 * WriteSet: sends AA FA 03, seven digit fields from fixed_digits, value, the low byte of count,
 *   count digit fields from digits, CR LF, and returns the reply of one window. Each digit field
 *   is one character "0".."9" sent as the byte 0..9. fixed_digits: exactly seven characters (no
 *   terminator needed). digits: count characters; a count of 0 or less sends none.
 * Returns: the reply buffer; null, sending and reading nothing, when the call is refused.
 * Errors: refused for a character that is not a decimal digit ("'x' is not a valid integer
 *   value"), count above ZELVO_WRITESET_MAX_DIGITS, a null fixed_digits (or null digits with
 *   count above 0), or value 0x0D with a count whose low byte is 0x0A (the device would see the
 *   frame end there). GetErrorText says why.
 * Since: 1.0.
 */
ZELVO_API char* ZELVO_CALL WriteSet(const char* fixed_digits, uint8_t value, int32_t count,
                                    const char* digits);

/* test: always 3, to check that the library is loaded and callable. Since: 1.0. */
ZELVO_API int32_t ZELVO_CALL test(void);

/* ReleaseReply: frees a buffer returned by PortRead or a command; null is ignored. Since: 1.0. */
ZELVO_API void ZELVO_CALL ReleaseReply(char* reply);

/*
 * ReplyLength: the bytes received into a buffer returned by PortRead or a command: 0..1024;
 *   0 for null. Since: 1.0.
 */
ZELVO_API int32_t ZELVO_CALL ReplyLength(const char* reply);

/*
 * GetErrorText: why the latest refused classic call made on this thread was refused, e.g.
 *   "fixed digits hold 6 characters; 7 are needed"; "" before any refusal.
 * Returns: a text owned by the library, valid until this thread's next refused classic call.
 * Threads: per thread, so another thread's refusal cannot replace it between a call and the
 *   read of its reason.
 * Since: 1.0.
 */
ZELVO_API const char* ZELVO_CALL GetErrorText(void);

/*
 * LastReadEnd: how the latest read window on the process-wide port ended.
 * Returns: one of ZELVO_READ_*; ZELVO_READ_NONE when no port is open. ZELVO_READ_DEVICE_GONE
 *   stays so until CloseCommPort.
 * Errors: when system_error is not null it receives the system's error (errno, GetLastError()
 *   on Windows) of the failure that found the device gone, else 0.
 * Since: 1.0.
 */
ZELVO_API int32_t ZELVO_CALL LastReadEnd(int32_t* system_error);

/* ==== The handle API: several ports, caller-owned buffers ===================================
 * Results, errors and threads as said at the top of this header.
 */
typedef struct ZelvoPort ZelvoPort;

/*
 * ZelvoOpen: opens port_name exclusively with the line settings.
 * Returns: a handle; NULL when the port cannot be opened or refuses the line settings (it is
 *   then closed again).
 * Errors: errno (GetLastError() on Windows) tells why; ZelvoErrorText(NULL) gives the reason
 *   as text, "cannot open NAME: " and (a network server's own, see "Network ports" above):
 *     EBUSY          "in use by pid 4242 (zelvo)" (the holder of the port's lock, where it has
 *                    one), else "in use by another program (Device or resource busy)";
 *     EACCES, EPERM  "Permission denied: /dev/ttyUSB0 belongs to the group dialout (mode 0660);
 *                    add the user to it: sudo usermod -aG dialout USER, then log in again", or
 *                    for a node of root:root "...belongs to root:root (mode 0600), so only root
 *                    may open it; a udev rule can give it a group: KERNEL=="ttyUSB0",
 *                    GROUP="dialout", MODE="0660"";
 *     ENOENT         "No such file or directory; this machine's serial ports: /dev/ttyS0, ..."
 *                    (or "this machine has no serial ports");
 *     Windows: ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION "in use by another program (Access
 *                    is denied)" (Windows gives a COM port to one program at a time);
 *                    ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND "The system cannot find the file
 *                    specified; this machine's serial ports: COM1, COM2";
 *     otherwise the system's description. The error value stays the system's. A null name:
 *     EINVAL, "port name is null".
 * Since: 1.0.
 */
ZELVO_API ZelvoPort* ZELVO_CALL ZelvoOpen(const char* port_name);

/*
 * ZelvoClose: ends the call in progress on the port, if any; then purges the port's input,
 *   drops DTR and RTS, closes and frees. A network port's close waits until the server has
 *   ended the connection (at most 1 s), unless it ended a call in progress.
 * Returns: true; false for NULL and for a handle that is not open (a second close).
 * Threads: safe from any thread at any time (see above).
 * Since: 1.0.
 */
ZELVO_API bool ZELVO_CALL ZelvoClose(ZelvoPort* port);

/*
 * ZelvoCancel: ends, at once, the call in progress on the port (made by another thread), and
 *   only that call; the port stays open. A read window or a command's reply wait returns the
 *   bytes received so far, and ZelvoLastReadEnd reports ZELVO_READ_CANCELLED; a write (a
 *   frame's, a command's) that is blocked or still going out returns ZELVO_CANCELLED and
 *   nothing is read. Inside ZelvoExchangeAll only that port's part ends (its bytes so far and
 *   read end ZELVO_READ_CANCELLED, or ZELVO_CANCELLED while it was sending); the other ports go
 *   on. A cancelled call is no failure of the device: it never counts toward a device gone, and
 *   a network port keeps its connection. Bytes that arrive after the cancel stay queued for
 *   the next read, as after any window. A cancel that races the call's own end gives one of
 *   the two outcomes, never a mix. With no call in progress it does nothing and is not
 *   remembered: the next call runs as usual (a host that cannot tell whether its call has
 *   begun calls it again until that call returns). A port reconnecting inside the call
 *   (?reconnect, an identity name) finishes that open, within the open's bounds, first.
 * Returns: true; false for NULL and for a handle that is not open (errno left as it was).
 * Threads: from any thread at any time, also while the call's trace function runs; it takes
 *   no lock that a call holds while it waits. Not async-signal-safe: a signal handler wakes a
 *   thread that calls it (as the zelvo tool does).
 * Since: 1.2.
 */
ZELVO_API bool ZELVO_CALL ZelvoCancel(ZelvoPort* port);

/*
 * ZelvoWrite: sends the frame within data[0..length): the bytes up to and including the first
 *   CR LF; never reads past length. Returns once the port has taken them all.
 * Returns: the bytes sent; ZELVO_DEVICE_GONE; ZELVO_REFUSED; ZELVO_CANCELLED (see ZelvoCancel).
 * Errors: refused for no CR LF within length ("no CR LF within the N bytes given"), data NULL
 *   with length above 0 or length below 0 ("data and length N describe no frame"), a handle
 *   that is not open.
 * Since: 1.0; refusals returned 0 before 1.1.
 */
ZELVO_API int32_t ZELVO_CALL ZelvoWrite(ZelvoPort* port, const void* data, int32_t length);

/*
 * ZelvoRead: reads one window of up to min(capacity, 1024) bytes into buffer.
 * Returns: the count (0 for an empty window or a capacity of 0, or a window that ZelvoCancel
 *   ended before a byte came); ZELVO_DEVICE_GONE when the device went away with nothing
 *   received (bytes that arrived before a failure are returned instead, and the next call
 *   fails); ZELVO_REFUSED.
 * Errors: refused for capacity below 0 ("capacity N is below 0"), NULL buffer with capacity
 *   above 0 ("buffer is null but capacity is N"), a handle that is not open.
 * Since: 1.0.
 */
ZELVO_API int32_t ZELVO_CALL ZelvoRead(ZelvoPort* port, void* buffer, int32_t capacity);

/*
 * ZelvoGetVer, ZelvoReadSet, ZelvoSetDefault: send the command's frame (as GetVer, ReadSet,
 *   SetDefault), then read one window into buffer as ZelvoRead does.
 * Returns and errors: as ZelvoRead; a failed write is ZELVO_DEVICE_GONE with nothing read, a
 *   cancelled one ZELVO_CANCELLED.
 * Since: 1.0.
 */
ZELVO_API int32_t ZELVO_CALL ZelvoGetVer(ZelvoPort* port, void* buffer, int32_t capacity);
ZELVO_API int32_t ZELVO_CALL ZelvoReadSet(ZelvoPort* port, void* buffer, int32_t capacity);
ZELVO_API int32_t ZELVO_CALL ZelvoSetDefault(ZelvoPort* port, void* buffer, int32_t capacity);

/*
 * ZelvoWriteSet: sends the WriteSet frame (as WriteSet), then reads one window into buffer.
 * Returns and errors: as ZelvoGetVer; WriteSet's refusals are ZELVO_REFUSED, with its texts.
 * Since: 1.0.
 */
ZELVO_API int32_t ZELVO_CALL ZelvoWriteSet(ZelvoPort* port, const char* fixed_digits, uint8_t value,
                                           int32_t count, const char* digits, void* buffer,
                                           int32_t capacity);

/*
 * ZelvoErrorText: why the port's latest call failed or was refused ("" when none has); for
 *   NULL, why this thread's latest ZelvoOpen failed; "not an open port" for a handle that is not
 *   open, except that this thread's call that a close ended still gets its reason.
 * Returns: a copy owned by the library, per thread: valid until this thread's next
 *   ZelvoErrorText or ZelvoOpen, whoever closes the port meanwhile.
 * Since: 1.0.
 */
ZELVO_API const char* ZELVO_CALL ZelvoErrorText(const ZelvoPort* port);

/*
 * ZelvoLastReadEnd: how the port's latest read window ended: the handle twin of LastReadEnd.
 * Returns: one of ZELVO_READ_* (ZELVO_READ_NONE before the first window; ZELVO_READ_DEVICE_GONE
 *   from the failure on); ZELVO_REFUSED for a handle that is not open.
 * Errors: when system_error is not null it receives the error the port recorded when the device
 *   went away (the value every later ZELVO_DEVICE_GONE sets errno to), else 0.
 * Since: 1.1.
 */
ZELVO_API int32_t ZELVO_CALL ZelvoLastReadEnd(const ZelvoPort* port, int32_t* system_error);

/*
 * ZelvoPurge: discards what the port has received and not yet read (in the driver and, on a
 *   network port, at the server), such as a reply that came after its window had ended. What is
 *   queued for sending is kept.
 * Returns: true; false with errno set once the device has gone; false for a handle that is not
 *   open.
 * Since: 1.1.
 */
ZELVO_API bool ZELVO_CALL ZelvoPurge(ZelvoPort* port);

/*
 * ZelvoExchangeAll: one exchange on each of count ports at once, from one thread: port i's
 *   frame (frames[i] and lengths[i], as ZelvoWrite takes them) is sent, then one window is read
 *   into buffers[i] of capacities[i] bytes, each port's window timed on its own as if the port
 *   were exchanged alone; the call returns when every window has ended, so count devices take
 *   one window's time instead of count. frames NULL (or frames[i] NULL) only reads.
 * Returns: 0, with results[i] as the port's ZelvoWrite and ZelvoRead would give it (the count,
 *   ZELVO_DEVICE_GONE, ZELVO_CANCELLED, or ZELVO_REFUSED with its reason in
 *   ZelvoErrorText(port)); a port that is gone, refused or cancelled does not disturb the
 *   others. ZELVO_REFUSED, nothing sent or read and no
 *   result written, when count is below 0 or above 4096, ports, buffers, capacities or results
 *   is NULL (or lengths, with frames given), or a port is named twice; likewise, with errno
 *   ENOMEM, when memory ran out (see "Out of memory").
 * Errors: ZelvoLastReadEnd(ports[i], &error) gives each port's read end and recorded failure;
 *   errno is the recorded failure of the last port, in the arrays' order, whose read end is
 *   ZELVO_READ_DEVICE_GONE (whichever of the call's threads read it).
 * Threads: the call holds each port's lock throughout (taken in one order, so calls on
 *   overlapping sets wait, never deadlock). The windows the library times itself (every port on
 *   Linux, network ports on Windows) share waits that wake only for the ports whose input
 *   arrived (epoll on Linux: one descriptor for each wait beside those the ports hold, kept
 *   with the ports in it for the next call until they close, and one wake-up for the call;
 *   WSAPoll on Windows): one wait, on the calling thread, for up to 128 such ports; more are
 *   spread over waits of at most 128 ports, each on a thread of its own, so that a round's
 *   sends and reads run side by side. A wait counts the gap of each window whose bytes it read
 *   from the end of that pass over its ready ports (after every byte the pass read, so never
 *   less than 100 ms after the latest), and the windows one pass read end at one wake-up.
 *   Where the system refuses a wait (no descriptor left under
 *   RLIMIT_NOFILE, no memory), its windows run on a thread each instead, so a descriptor limit
 *   never fails a port. A Windows serial port's window, timed by its driver, runs on a thread of
 *   its own for the call. A port that connects again first (a network name
 *   with ?reconnect whose connection has gone, an identity name whose device has gone) makes
 *   its whole exchange on a thread of its own, so that no reconnect holds back another port's
 *   window or waits for another reconnect: the call then takes at most one open's bound more.
 *   These threads are kept for later calls (see the top of this header), so a host that polls
 *   its fleet round after round starts none after its first round.
 * Since: 1.1.
 */
ZELVO_API int32_t ZELVO_CALL ZelvoExchangeAll(ZelvoPort* const* ports, const void* const* frames,
                                              const int32_t* lengths, void* const* buffers,
                                              const int32_t* capacities, int32_t* results,
                                              int32_t count);

/*
 * ZelvoSetTrace: lets a host see what goes on its port's line: fn(context, event, data,
 *   length, microseconds) for every frame the port took (ZELVO_TRACE_WRITE, nothing for a write
 *   that was refused or found the device gone), every run of bytes received, each with the time
 *   it came (ZELVO_TRACE_RECEIVED; on Windows, where the driver times the window, a window's
 *   bytes come as one run at its end), each window's start (ZELVO_TRACE_WINDOW_START, since
 *   1.2; a host that knows only the earlier events ignores it) and end (ZELVO_TRACE_WINDOW_END, the
 * read end in length, data NULL), the device going away (ZELVO_TRACE_DEVICE_GONE, the system's
 * error in length) and a port named by identity finding its device again (ZELVO_TRACE_REOPEN).
 * microseconds: on the monotonic clock, since the port was opened. NULL fn turns the trace off. The
 * library keeps no log of its own. Threads: fn runs inside the call, on the calling thread (in
 * ZelvoExchangeAll it may run on one of the call's own threads, never on two at once for one
 * port), with the port's lock held: it may call the library on other ports and GetErrorText, but
 * nothing on this port (that call would wait for the lock for ever). data is valid only during the
 * call. When no trace is set, the cost is one test per event. Returns: true; false for a handle
 * that is not open. Since: 1.1.
 */
typedef void(ZELVO_CALL* ZelvoTraceFn)(void* context, int32_t event, const uint8_t* data,
                                       int32_t length, int64_t microseconds);
ZELVO_API bool ZELVO_CALL ZelvoSetTrace(ZelvoPort* port, ZelvoTraceFn fn, void* context);

/*
 * ZelvoListPorts: the machine's serial ports, one line each, "NAME\tVID:PID\tSERIAL\tDESCRIPTION\n"
 *   (fields empty where unknown; VID:PID in lower-case hex, for USB adapters), then a NUL, in
 *   the order of their names (COM2 before COM10). Nothing is opened. Linux: the terminals in
 *   /sys/class/tty with a device behind them, less UART slots without hardware; DESCRIPTION is
 *   the adapter's maker and product, or the driver. Windows: the registry's SERIALCOMM map,
 *   described by SetupAPI. The bindings' port records name the fields name, usb_id, serial
 *   and description.
 * Returns: the bytes the whole list needs, its NUL included: call once with capacity 0 to
 *   learn it, then with a buffer of that size. When capacity is smaller nothing is written (the
 *   list may have grown between two calls: call again). ZELVO_REFUSED for capacity below 0 or
 *   a NULL buffer with capacity above 0, and with errno ENOMEM when memory ran out (see "Out of
 *   memory").
 * Since: 1.1.
 */
ZELVO_API int32_t ZELVO_CALL ZelvoListPorts(char* buffer, int32_t capacity);

/*
 * ZelvoLibraryVersion: the loaded library's version, "MAJOR.MINOR.PATCH" (e.g. "1.1.0"), for a
 *   host that loads whichever library it finds; GetVer asks the device for its own.
 * Returns: a static string.
 * Since: 1.1.
 */
ZELVO_API const char* ZELVO_CALL ZelvoLibraryVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* ZELVODLL_H */
