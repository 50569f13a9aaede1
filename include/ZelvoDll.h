/*
 * ZelvoDll: talk to the Zelvo device over a serial port.
 *
 * The library owns one serial port at a time. Open it with OpenCommPort, exchange frames with
 * PortWrite/PortRead or the four device commands, close it with CloseCommPort. All calls block the
 * calling thread.
 *
 * Threads: any thread may call. One library-wide lock makes each call one whole exchange: a
 * command's write and the read of its reply are never split by another thread's call, and a
 * call waits until the one before it has returned. A host that sends a frame with PortWrite and
 * reads the answer with PortRead makes two calls; another thread can come between them, so such
 * a host serialises its own exchanges. GetErrorText is per thread.
 *
 * Reply buffers: PortRead, GetVer, ReadSet, SetDefault and WriteSet return a new 2048-byte buffer
 * that the caller owns. It holds the bytes received in one read window (at most 1024) followed by
 * zero bytes, so it can be read as a NUL-terminated string; ReplyLength gives the exact count,
 * which matters when the reply itself holds zero bytes. Give every buffer back with ReleaseReply
 * once it has been read; the library never frees one on its own.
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

#define ZELVO_VERSION_MAJOR 1
#define ZELVO_VERSION_MINOR 1
#define ZELVO_VERSION_PATCH 0

/* Size of every reply buffer and the most bytes one read window delivers into it. */
#define ZELVO_REPLY_BUFFER_SIZE 2048
#define ZELVO_REPLY_MAX_LENGTH 1024

/* Most digit fields WriteSet accepts after its count byte. */
#define ZELVO_WRITESET_MAX_DIGITS 498

/* Longest frame PortWrite scans for its CR LF terminator, terminator included. */
#define ZELVO_FRAME_MAX_LENGTH 65536

/* How the latest read window ended (LastReadEnd). */
#define ZELVO_READ_NONE 0        /* no window since the port was opened, or no port open */
#define ZELVO_READ_FULL 1        /* 1024 bytes arrived */
#define ZELVO_READ_GAP 2         /* 100 ms passed after the latest byte */
#define ZELVO_READ_TIMEOUT 3     /* 1324 ms passed with nothing received */
#define ZELVO_READ_DEVICE_GONE 4 /* a read or write failed: the device went away */

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Opens the named serial device exclusively at 9600 8N1, no XON/XOFF, DTR and RTS off.
 * port_name: "/dev/ttyUSB0" on Linux; "COM3" or "\\.\COM12" on Windows (a bare COMn is opened as
 * \\.\COMn). A port opened earlier is closed first.
 * Returns true when the device opened and took the line settings and timeouts. Returns false when
 * it could not be opened (the library then holds no port) or when it opened but refused the
 * settings (the port stays open: close it with CloseCommPort). After false, errno (Linux) or
 * GetLastError() (Windows) tells why. A null name returns false (a refusal, see GetErrorText).
 */
ZELVO_API bool ZELVO_CALL OpenCommPort(const char* port_name);

/* Clears the port's queues and closes it. True when a port was open; false when none was. */
ZELVO_API bool ZELVO_CALL CloseCommPort(void);

/*
 * Sends frame up to and including its first CR LF pair (zero bytes before it are sent too).
 * Returns the number of bytes sent. Returns 0, sending nothing, when no port is open (the frame
 * is then not read at all), when frame is null, when no CR LF pair ends within its first
 * ZELVO_FRAME_MAX_LENGTH bytes or before memory that cannot be read, or when the write fails or
 * the device takes only part of it (LastReadEnd then reports ZELVO_READ_DEVICE_GONE). A null
 * frame or a missing terminator is a refusal: GetErrorText then says why. The scan reads the
 * caller's memory up to the terminator, so a frame without one sends whatever follows it in
 * readable memory up to the next CR LF: always end frames in CR LF.
 */
ZELVO_API int32_t ZELVO_CALL PortWrite(const char* frame);

/*
 * Waits one read window and returns a new reply buffer (see above) holding what arrived.
 * The window ends at 1024 bytes, 100 ms after the latest byte, or 1324 ms after it began.
 * Bytes beyond 1024 stay queued for the next call. With no port open, or when nothing arrived or
 * the device went away, the buffer holds no bytes. Returns null only when memory runs out.
 */
ZELVO_API char* ZELVO_CALL PortRead(void);

/* Device commands: each sends its command frame and returns the reply of one read window. */
ZELVO_API char* ZELVO_CALL GetVer(void);     /* sends AA FA AA 0D 0A */
ZELVO_API char* ZELVO_CALL ReadSet(void);    /* sends AA FA 01 0D 0A */
ZELVO_API char* ZELVO_CALL SetDefault(void); /* sends AA FA 02 0D 0A */

/*
 * Sends AA FA 03, seven digit fields from fixed_digits, value, the low byte of count, count digit
 * fields from digits, CR LF, and returns the reply. Each digit field is one character "0".."9"
 * sent as the byte 0..9. fixed_digits: exactly seven characters (no terminator needed). digits:
 * count characters; a count of 0 or less sends none. Returns null, sending and reading nothing,
 * when the call is refused: a character that is not a decimal digit, count above
 * ZELVO_WRITESET_MAX_DIGITS, a null fixed_digits (or null digits with count above 0), or value 0x0D
 * with a count whose low byte is 0x0A (the device would see the frame end there). GetErrorText
 * then says why.
 */
ZELVO_API char* ZELVO_CALL WriteSet(const char* fixed_digits, uint8_t value, int32_t count,
                                    const char* digits);

/* Always 3: a fixed answer to check that the library is loaded and callable. */
ZELVO_API int32_t ZELVO_CALL test(void);

/* Frees a buffer returned by PortRead or a device command. A null pointer is ignored. */
ZELVO_API void ZELVO_CALL ReleaseReply(char* reply);

/* Number of bytes received into a buffer returned by PortRead or a command: 0..1024; 0 for null. */
ZELVO_API int32_t ZELVO_CALL ReplyLength(const char* reply);

/*
 * Why the latest refused call made on this thread was refused, e.g. "'x' is not a valid integer
 * value", or "fixed digits hold 6 characters; 7 are needed". Calls that are not refused leave it
 * as it was; "" before any refusal. Owned by the library; valid until this thread's next refused
 * call. Per thread, so that another thread's refusal cannot replace it between a call and the
 * read of its reason.
 */
ZELVO_API const char* ZELVO_CALL GetErrorText(void);

/*
 * How the latest read window on the open port ended: one of ZELVO_READ_*. Tells an empty reply
 * from a silent device (ZELVO_READ_TIMEOUT) apart from one from a device that went away
 * (ZELVO_READ_DEVICE_GONE, which stays so until CloseCommPort; the dead device is released at
 * once, writes then return 0 and reads return empty replies at once). When system_error is not
 * null it receives the system's error (errno, or GetLastError() on Windows) of the failure that
 * found the device gone, else 0.
 */
ZELVO_API int32_t ZELVO_CALL LastReadEnd(int32_t* system_error);

/*
 * ---- Port handles: several devices in one process, caller-owned buffers and lengths ----------
 *
 * The same serial link as the classic exports, with one handle per open port. Each port has its
 * own lock: calls on different ports run at the same time, calls on one port wait for each other,
 * and a command is one whole exchange. Ports are opened exclusively, as by OpenCommPort: a device
 * that a handle or the classic API holds cannot be opened again (EBUSY). Replies are copied into
 * the caller's buffer; nothing is allocated per call.
 *
 * A handle is a token, not the port's address: a handle that was closed, or never opened, is
 * refused (-2, 0 from ZelvoWrite, false from ZelvoClose, "not an open port"), never used, and a
 * closed handle's value never names a later port. ZelvoClose is safe from any thread at any
 * time: a call in progress on the port is ended first (a write the device never takes, a read
 * window), returns -1 ("the port was closed during a write", errno ECANCELED, on Windows
 * ERROR_OPERATION_ABORTED), and the close returns at once. What stays unbounded: a write waits,
 * with no time limit, until the port has taken the frame, unless the device goes away or the
 * port is closed.
 *
 * After fork(), a child that closes an inherited port only releases its descriptor: the
 * parent's port keeps its input, its lines and its exclusivity. The child finds every lock of
 * the library free.
 *
 * A local name that is no serial device (a regular file, a folder, a FIFO, a socket, /dev/null;
 * on Windows a handle that is no communications device) is refused before anything is written
 * to it: NULL (false from OpenCommPort, nothing held), errno ENOTTY (ERROR_INVALID_HANDLE on
 * Windows), and "cannot open NAME: not a serial device".
 *
 * Results of the transfer calls: >= 0 the byte count; -1 the write failed or the device went away
 * (the dead device is released at once; from then on every call on the port returns -1 at once
 * until ZelvoClose); -2 refused, nothing sent or read. ZelvoErrorText(port) says why.
 */
typedef struct ZelvoPort ZelvoPort;

#define ZELVO_DEVICE_GONE (-1)
#define ZELVO_REFUSED (-2)

/*
 * Opens port_name at 9600 8N1, no XON/XOFF, DTR and RTS off, exclusively. NULL when it cannot
 * be opened or refuses the line settings (it is then closed again); errno (Linux) or
 * GetLastError() (Windows) tells why, and ZelvoErrorText(NULL) gives the reason as text.
 */
ZELVO_API ZelvoPort* ZELVO_CALL ZelvoOpen(const char* port_name);

/*
 * Ends the call in progress on the port, if any; then purges the driver's input, drops DTR and
 * RTS, closes and frees. false for NULL and for a handle that is not open (a second close).
 */
ZELVO_API bool ZELVO_CALL ZelvoClose(ZelvoPort* port);

/*
 * Sends the frame within data[0..length): the bytes up to and including the first CR LF; never
 * reads past length. Returns the bytes sent, once the port has taken them all. 0 when there is no
 * CR LF within length, or data is NULL, or length is below 0, or port is NULL (refused, nothing
 * sent); -1 when the write failed or the device went away.
 */
ZELVO_API int32_t ZELVO_CALL ZelvoWrite(ZelvoPort* port, const void* data, int32_t length);

/*
 * Reads one window of up to min(capacity, 1024) bytes into buffer and returns the count: 0 for an
 * empty window (or a capacity of 0), -1 when the device went away or the read failed with nothing
 * received (bytes that arrived before a failure are returned instead), -2 when refused (NULL port,
 * capacity below 0, NULL buffer with capacity above 0). Bytes beyond the capacity stay queued for
 * the next read.
 */
ZELVO_API int32_t ZELVO_CALL ZelvoRead(ZelvoPort* port, void* buffer, int32_t capacity);

/* Device commands on a port: send the command frame, then ZelvoRead into buffer. */
ZELVO_API int32_t ZELVO_CALL ZelvoGetVer(ZelvoPort* port, void* buffer, int32_t capacity);
ZELVO_API int32_t ZELVO_CALL ZelvoReadSet(ZelvoPort* port, void* buffer, int32_t capacity);
ZELVO_API int32_t ZELVO_CALL ZelvoSetDefault(ZelvoPort* port, void* buffer, int32_t capacity);

/* The WriteSet frame and refusals (-2, nothing sent or read), then ZelvoRead into buffer. */
ZELVO_API int32_t ZELVO_CALL ZelvoWriteSet(ZelvoPort* port, const char* fixed_digits, uint8_t value,
                                           int32_t count, const char* digits, void* buffer,
                                           int32_t capacity);

/*
 * Why the port's latest call failed or was refused ("" when none has); for NULL, why this
 * thread's latest ZelvoOpen failed; "not an open port" for a handle that is not open, except
 * that this thread's call that a close ended still gets its reason. A copy owned by the library,
 * per thread: valid until this thread's next ZelvoErrorText or ZelvoOpen, whoever closes the
 * port meanwhile.
 */
ZELVO_API const char* ZELVO_CALL ZelvoErrorText(const ZelvoPort* port);

ZELVO_API int32_t ZELVO_CALL ZelvoLastReadEnd(const ZelvoPort* port, int32_t* system_error);

ZELVO_API bool ZELVO_CALL ZelvoPurge(ZelvoPort* port);

ZELVO_API const char* ZELVO_CALL ZelvoLibraryVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* ZELVODLL_H */
