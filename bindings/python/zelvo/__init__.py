"""Python bindings for ZelvoDll, through ctypes.

    from zelvo import Port
    with Port("/dev/ttyUSB0") as port:      # "COM3" on Windows
        print(port.version())

Every method returns the reply of one read window as ``bytes``, exactly as received (an empty
``bytes`` when the window passed with nothing). Refused input raises ``ValueError`` with the
library's reason; a port that cannot be opened raises ``OSError`` with the system's error number
and the library's reason; a device that went away raises ``ConnectionError`` (an ``OSError``)
likewise. A closed ``Port`` raises ``ValueError`` on use, like a closed file.

Each ``Port`` owns its own handle in the library: several can be open at once on different
devices, each usable from its own thread, and dropping one never touches another.

The library is found, in this order: the path in ``ZELVO_LIBRARY``; next to this package (where
the wheels carry it), or one folder up; the system loader's search path by the library's plain
name; ``ctypes.util.find_library``.
"""

from __future__ import annotations

import ctypes
import os
import sys
import _thread
import weakref

# typing costs a host more to import than this whole module: the public annotations use the
# built-in forms (typing.get_type_hints evaluates them without it); the private helpers' few
# typing names are for type checkers, which read this block.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Callable, Iterator

__all__ = ["Port", "PortInfo", "ReadEnd", "TRACE_WRITE", "TRACE_RECEIVED", "TRACE_WINDOW_END",
           "TRACE_DEVICE_GONE", "TRACE_REOPEN", "exchange_all", "list_ports", "load_library",
           "library_version", "LIBRARY_ENV", "REPLY_MAX_LENGTH",
           "DEVICE_GONE", "REFUSED", "__version__"]
__version__ = "1.1.0"

#: The environment variable that names the library's path, ahead of every other place.
LIBRARY_ENV = "ZELVO_LIBRARY"

#: A port name: ``str``, or the ``bytes`` / path-like form of a local device's path.
PortName = str | bytes | os.PathLike
#: Digits as text (``"1234567"``) or as bytes of the digit characters (``b"1234567"``).
Digits = str | bytes
#: A trace: ``trace(event, data, value, microseconds)`` (see :class:`Port`).
if TYPE_CHECKING:
    TraceFunction = Callable[[int, bytes, int, int], None]
else:
    TraceFunction = object  # the type is for type checkers; any callable is taken

_HERE = os.path.dirname(os.path.abspath(__file__))

if sys.platform == "win32":
    _NAMES = ["ZelvoDll.dll"]
else:
    _NAMES = ["libZelvoDll.so.1", "libZelvoDll.so"]


def _candidates() -> Iterator[str]:
    explicit = os.environ.get(LIBRARY_ENV)
    if explicit:
        yield explicit
        return
    for folder in (_HERE, os.path.dirname(_HERE)):
        for name in _NAMES:
            path = os.path.join(folder, name)
            if os.path.exists(path):
                yield path
    # The plain names through the system loader (its cache, LD_LIBRARY_PATH, PATH on Windows):
    # this loads in well under a millisecond, where find_library runs compilers and ldconfig.
    yield from _NAMES
    import ctypes.util  # only for a library the loader does not find by name

    found = ctypes.util.find_library("ZelvoDll")
    if found:
        yield found


def _declare(lib: ctypes.CDLL) -> ctypes.CDLL:
    c_bytes = ctypes.POINTER(ctypes.c_char)  # a reply buffer: not a Python string, may hold NULs
    handle, buffer, i32 = ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32
    signatures = {
        "OpenCommPort": (ctypes.c_bool, [ctypes.c_char_p]),
        "CloseCommPort": (ctypes.c_bool, []),
        "PortWrite": (i32, [ctypes.c_char_p]),
        "PortRead": (c_bytes, []),
        "GetVer": (c_bytes, []),
        "ReadSet": (c_bytes, []),
        "SetDefault": (c_bytes, []),
        "WriteSet": (c_bytes, [ctypes.c_char_p, ctypes.c_uint8, i32, ctypes.c_char_p]),
        "test": (i32, []),
        "ReleaseReply": (None, [c_bytes]),
        "ReplyLength": (i32, [c_bytes]),
        "GetErrorText": (ctypes.c_char_p, []),
        "LastReadEnd": (i32, [ctypes.POINTER(i32)]),
        "ZelvoOpen": (handle, [ctypes.c_char_p]),
        "ZelvoClose": (ctypes.c_bool, [handle]),
        "ZelvoWrite": (i32, [handle, ctypes.c_char_p, i32]),
        "ZelvoRead": (i32, [handle, buffer, i32]),
        "ZelvoGetVer": (i32, [handle, buffer, i32]),
        "ZelvoReadSet": (i32, [handle, buffer, i32]),
        "ZelvoSetDefault": (i32, [handle, buffer, i32]),
        "ZelvoWriteSet": (i32, [handle, ctypes.c_char_p, ctypes.c_uint8, i32, ctypes.c_char_p,
                                buffer, i32]),
        "ZelvoErrorText": (ctypes.c_char_p, [handle]),
        "ZelvoLastReadEnd": (i32, [handle, ctypes.POINTER(i32)]),
        "ZelvoPurge": (ctypes.c_bool, [handle]),
        "ZelvoLibraryVersion": (ctypes.c_char_p, []),
        "ZelvoListPorts": (i32, [ctypes.c_char_p, i32]),
        "ZelvoSetTrace": (ctypes.c_bool, [handle, ctypes.c_void_p, ctypes.c_void_p]),
        "ZelvoExchangeAll": (i32, [ctypes.POINTER(handle), ctypes.POINTER(ctypes.c_char_p),
                                   ctypes.POINTER(i32), ctypes.POINTER(buffer),
                                   ctypes.POINTER(i32), ctypes.POINTER(i32), i32]),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


_library: ctypes.CDLL | None = None


def load_library() -> ctypes.CDLL:
    """Returns the library, loading it on the first call (once per process).

    It is looked for, in this order: the path in ``ZELVO_LIBRARY``; next to this package (where
    the wheels carry it), or one folder up; the system loader's search path by the library's
    plain name; ``ctypes.util.find_library``.

    Raises:
        OSError: the library was found nowhere; the message lists every place tried and why.
    """
    global _library
    if _library is not None:
        return _library
    # 32-bit Windows exports use __stdcall; everywhere else the C convention.
    if sys.platform == "win32" and ctypes.sizeof(ctypes.c_void_p) == 4:
        loader = lambda path: ctypes.WinDLL(path, use_last_error=True)
    elif sys.platform == "win32":
        loader = lambda path: ctypes.CDLL(path, use_last_error=True)
    else:
        loader = lambda path: ctypes.CDLL(path, use_errno=True)
    errors = []
    for candidate in _candidates():
        try:
            _library = _declare(loader(candidate))
            return _library
        except OSError as error:
            errors.append(f"{candidate}: {error}")
    raise OSError("ZelvoDll not found (set %s to its path): %s" % (LIBRARY_ENV, "; ".join(errors)))


def _last_error_code() -> int:
    return ctypes.get_last_error() if sys.platform == "win32" else ctypes.get_errno()


def _system_error(code: int, reason: str, name: PortName,
                  kind: type[OSError] = OSError) -> OSError:
    """An OSError (or subclass) with the system's error number and the library's reason."""
    error = kind(code, reason)
    error.filename = name
    return error


# The open Port of each port name. Opening a name again while an older Port holds it takes the
# port over: the older one is closed first (its methods raise ValueError from then on), so that
# rebinding a name (p = Port(x); p = Port(x)) works and dropping the older one never touches the
# newer. Ports on different names are independent and can be used from their own threads.
_holders = weakref.WeakValueDictionary()
_holders_lock = _thread.allocate_lock()

#: The most bytes one read window returns.
REPLY_MAX_LENGTH = 1024


class ReadEnd:
    """How a read window ended: the header's ``ZELVO_READ_*`` values, as plain ``int``
    constants (an ``enum`` would cost every host its import time)."""

    #: No window yet since the port was opened.
    NONE = 0
    #: The capacity filled (1024 bytes).
    FULL = 1
    #: 100 ms passed after the latest byte with no other.
    GAP = 2
    #: 1324 ms passed since the window began, with or without bytes.
    TIMEOUT = 3
    #: The device went away.
    DEVICE_GONE = 4


def exchange_all(ports: list[Port], frames: list[bytes | None]) -> list[bytes | Exception]:
    """One exchange on each port at once, from this thread (``ZelvoExchangeAll``): each frame
    (CR LF added unless it ends in one; ``None`` only reads) is sent, then one window is read
    from every port, each timed on its own, so many devices take one window's time.

    Returns:
        One item per port: the reply as ``bytes``, or the exception that port's own call would
        have raised (``ConnectionError``, ``ValueError``), returned rather than raised so that
        one port never hides the others' replies.

    Raises:
        ValueError: the lists differ in length, a port is named twice, or one is closed.
    """
    if len(ports) != len(frames):
        raise ValueError("one frame for each port: %d ports, %d frames" % (len(ports), len(frames)))
    if len({id(p) for p in ports}) != len(ports):
        raise ValueError("a port is named twice")
    lib = load_library()
    count = len(ports)
    handles = (ctypes.c_void_p * count)(*[p._open_handle() for p in ports])
    encoded = []
    for frame in frames:
        if frame is None:
            encoded.append(None)
            continue
        frame = bytes(frame)
        encoded.append(frame if frame.endswith(b"\r\n") else frame + b"\r\n")
    frame_array = (ctypes.c_char_p * count)(*encoded)
    lengths = (ctypes.c_int32 * count)(*[len(f) if f is not None else 0 for f in encoded])
    storage = [ctypes.create_string_buffer(REPLY_MAX_LENGTH) for _ in range(count)]
    buffers = (ctypes.c_void_p * count)(*[ctypes.addressof(b) for b in storage])
    capacities = (ctypes.c_int32 * count)(*([REPLY_MAX_LENGTH] * count))
    results = (ctypes.c_int32 * count)()
    if lib.ZelvoExchangeAll(handles, frame_array, lengths, buffers, capacities, results,
                            count) != 0:
        raise ValueError("the ports and frames describe no exchange")
    out: list[bytes | Exception] = []
    for port, handle, result, reply in zip(ports, handles, results, storage):
        try:
            out.append(reply.raw[:port._checked(result, handle)])
        except (OSError, ValueError) as error:
            out.append(error)
    return out


class PortInfo:
    """One serial port of this machine, as :func:`list_ports` finds it."""

    __slots__ = ("name", "vid", "pid", "serial", "description")

    def __init__(self, name: str, vid: int | None, pid: int | None, serial: str,
                 description: str) -> None:
        #: The name to open: ``"/dev/ttyUSB0"``, ``"COM3"``.
        self.name = name
        #: The USB vendor and product ids, ``None`` for a port that is no USB adapter.
        self.vid = vid
        self.pid = pid
        #: The adapter's serial number, ``""`` where it has none or the port is no USB adapter.
        self.serial = serial
        #: The adapter's maker and product, or the driver behind the port.
        self.description = description

    def __repr__(self) -> str:
        usb = " %04x:%04x" % (self.vid, self.pid) if self.vid is not None else ""
        return "<PortInfo %s%s %r>" % (self.name, usb, self.description)


def list_ports() -> list[PortInfo]:
    """The serial ports of this machine (``ZelvoListPorts``), in the order of their names.
    Nothing is opened."""
    lib = load_library()
    for _ in range(5):  # the list may grow between sizing it and filling it
        needed = lib.ZelvoListPorts(None, 0)
        if needed <= 0:
            return []
        buffer = ctypes.create_string_buffer(needed)
        if lib.ZelvoListPorts(buffer, needed) == needed:
            break
    else:
        return []
    ports = []
    for line in buffer.value.decode("utf-8", "replace").splitlines():
        name, usb_id, serial, description = (line.split("\t") + ["", "", ""])[:4]
        vid = pid = None
        if ":" in usb_id:
            vid, pid = (int(part, 16) for part in usb_id.split(":", 1))
        ports.append(PortInfo(name, vid, pid, serial, description))
    return ports


#: What a trace reports (the header's ``ZELVO_TRACE_*``).
TRACE_WRITE = 1
TRACE_RECEIVED = 2
TRACE_WINDOW_END = 3
TRACE_DEVICE_GONE = 4
TRACE_REOPEN = 5


def _trace_callback(trace: Callable[[int, bytes, int, int], None]) -> Any:
    # 32-bit Windows exports use __stdcall, callbacks included.
    factory = ctypes.WINFUNCTYPE if (sys.platform == "win32"
                                     and ctypes.sizeof(ctypes.c_void_p) == 4) else ctypes.CFUNCTYPE
    prototype = factory(None, ctypes.c_void_p, ctypes.c_int32, ctypes.POINTER(ctypes.c_uint8),
                        ctypes.c_int32, ctypes.c_int64)

    def called(_context: Any, event: int, data: Any, length: int, microseconds: int) -> None:
        chunk = ctypes.string_at(data, length) if data and length > 0 else b""
        trace(event, chunk, length, microseconds)

    return prototype(called)


def library_version() -> str:
    """The loaded library's version, e.g. ``"1.1.0"`` (``ZelvoLibraryVersion``)."""
    return load_library().ZelvoLibraryVersion().decode("ascii")


#: The library's result for a call whose device went away.
DEVICE_GONE = -1
#: The library's result for refused input (nothing was sent or read).
REFUSED = -2
# The library's reason for a call on a handle that is no longer open.
_NOT_AN_OPEN_PORT = "not an open port"


def _digit_bytes(text: Digits, what: str) -> bytes:
    """Digits as the bytes of their characters; anything but text or bytes is a TypeError."""
    if isinstance(text, str):
        return text.encode("ascii", "replace")  # a non-ASCII character is refused as '?'
    if isinstance(text, (bytes, bytearray, memoryview)):
        return bytes(text)
    raise TypeError("%s must be str or bytes, not %s" % (what, type(text).__name__))


class Port:
    """One open serial port of the device, on its own handle in the library.

    ``Port(name)`` opens ``name`` at 9600 8N1 (no XON/XOFF, DTR and RTS off), exclusively.
    ``name`` is a local device (``"/dev/ttyUSB0"``, ``"COM3"``) or a network serial server
    (``"rfc2217://HOST:PORT"``, ``"socket://HOST:PORT"``). Use it as a context manager, or call
    :meth:`close`; a ``Port`` that is garbage-collected closes itself.

    Each command is one exchange: the frame goes out, and the reply is what arrived within one
    read window (it ends 100 ms after the latest byte, at 1024 bytes, or 1324 ms after it
    began), returned as ``bytes`` exactly as received; ``b""`` when nothing came.

    Opening a name that an older ``Port`` of this process holds takes the port over: the older
    one is closed first and raises ``ValueError`` from then on.

    Opening, closing and every call are safe from any thread: a close from another thread ends
    the call in progress, which then raises ``ValueError("port closed")``.

    Raises (from the constructor):
        ValueError: the name holds a zero byte.
        OSError: the port cannot be opened. ``errno`` is the system's error (``ENOENT`` no such
            port, ``EBUSY`` another program holds it, ``EACCES`` no permission), ``strerror`` the
            library's reason, ``filename`` the name.
    """

    #: The name the port was opened by.
    name: PortName

    def __init__(self, name: PortName,
                 trace: TraceFunction | None = None) -> None:
        """Opens ``name``; see the class for the names, the line settings and what it raises.

        ``trace``, when given, sees what goes on the line: ``trace(event, data, value,
        microseconds)`` for every frame the port took (``TRACE_WRITE``, its bytes), every run of
        bytes received (``TRACE_RECEIVED``), each window's end (``TRACE_WINDOW_END``, the
        :class:`ReadEnd` in ``value``) and the device going away (``TRACE_DEVICE_GONE``, the
        system's error in ``value``); ``microseconds`` since the open. It runs inside the call
        and must not use this port; an exception it raises is printed and dropped.
        """
        self._lib = load_library()
        self.name = name
        self._handle = None
        self._taken_over = False
        self._trace = None
        encoded = os.fsencode(name)
        if b"\0" in encoded:
            raise ValueError("port name holds a zero byte: %r" % (name,))
        # The lock covers only the take-over bookkeeping: opens of other names (a slow network
        # server among them) run at the same time.
        with _holders_lock:
            older = _holders.get(encoded)
        if older is not None:
            older._close(taken_over=True)
        handle = self._lib.ZelvoOpen(encoded)
        if not handle:
            code = _last_error_code()
            reason = self._lib.ZelvoErrorText(None).decode("utf-8", "replace")
            raise _system_error(code, reason, name)
        self._handle = handle
        if trace is not None:
            self._trace = _trace_callback(trace)  # kept: the library calls it
            self._lib.ZelvoSetTrace(handle, ctypes.cast(self._trace, ctypes.c_void_p), None)
        with _holders_lock:
            _holders[encoded] = self

    @property
    def is_open(self) -> bool:
        """True until :meth:`close` (or a newer ``Port`` taking the port over)."""
        return self._handle is not None

    def close(self) -> None:
        """Closes the port: its queues are purged and DTR and RTS dropped. A second close does
        nothing; every other method then raises ``ValueError``."""
        self._close(taken_over=False)

    def _close(self, taken_over: bool) -> None:
        handle, self._handle = self._handle, None
        if handle is not None:
            self._taken_over = taken_over
            self._lib.ZelvoClose(handle)

    def __enter__(self) -> "Port":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    def _open_handle(self) -> int:
        if self._handle is None:
            if self._taken_over:
                raise ValueError("port %s was closed: a newer Port opened the same port"
                                 % self.name)
            raise ValueError("I/O operation on closed port %s" % self.name)
        return self._handle

    def _reason(self, handle: int) -> str:
        return self._lib.ZelvoErrorText(handle).decode("utf-8", "replace")

    def _recorded_error(self, handle: int) -> int:
        """The error the port recorded when its device went away; errno once it is closed."""
        error = ctypes.c_int32(0)
        if self._lib.ZelvoLastReadEnd(handle, ctypes.byref(error)) == REFUSED:
            return _last_error_code()
        return error.value

    @property
    def last_read_end(self) -> int:
        """How the latest read window ended (``ZelvoLastReadEnd``): one of :class:`ReadEnd`.

        Raises:
            ValueError: the port is closed.
        """
        handle = self._open_handle()
        return self._checked(self._lib.ZelvoLastReadEnd(handle, None), handle)

    def reset_input_buffer(self) -> None:
        """Discards what has been received and not yet read (``ZelvoPurge``): a reply that came
        after its window had ended, which the next read would return first.

        Raises:
            ConnectionError: the device went away.
            ValueError: the port is closed.
        """
        handle = self._open_handle()
        if not self._lib.ZelvoPurge(handle):
            self._checked(DEVICE_GONE if self._handle == handle else REFUSED, handle)

    def _checked(self, result: int, handle: int) -> int:
        if result not in (DEVICE_GONE, REFUSED):
            return result
        code = self._recorded_error(handle)
        reason = self._reason(handle)  # before the check: a close may come in between
        if self._handle != handle or reason == _NOT_AN_OPEN_PORT:
            # Closed by another thread while the call ran (which ended it), or just before it.
            raise ValueError("port closed")
        if result == DEVICE_GONE:
            raise _system_error(code, reason, self.name, ConnectionError)
        raise ValueError(reason)

    def _window(self, call: Callable[..., int], *args: Any) -> bytes:
        buffer = ctypes.create_string_buffer(REPLY_MAX_LENGTH)
        handle = self._open_handle()
        count = self._checked(call(handle, *args, buffer, REPLY_MAX_LENGTH), handle)
        return buffer.raw[:count]

    def version(self) -> bytes:
        """Asks the device its version (frame ``AA FA AA 0D 0A``).

        Returns:
            The reply of one read window: the device's version line, ending in CR LF; ``b""``
            when the device said nothing within the window.

        Raises:
            ConnectionError: the device went away (``errno`` is the system's error); the port
                stays unusable until it is closed.
            ValueError: the port is closed.
        """
        return self._window(self._lib.ZelvoGetVer)

    def settings(self) -> bytes:
        """Reads the settings the device holds (frame ``AA FA 01 0D 0A``).

        Returns and raises as :meth:`version`.
        """
        return self._window(self._lib.ZelvoReadSet)

    def defaults(self) -> bytes:
        """Restores the device's default settings (frame ``AA FA 02 0D 0A``).

        Returns and raises as :meth:`version`.
        """
        return self._window(self._lib.ZelvoSetDefault)

    def write_settings(self, fixed: Digits, value: int, digits: Digits = "") -> bytes:
        """Writes the device's settings (frame ``AA FA 03``, the digits, ``0D 0A``).

        Args:
            fixed: exactly seven decimal digits, e.g. ``"1234567"``.
            value: a byte, 0 to 255.
            digits: any number of further decimal digits (at most 498).

        Returns:
            The reply of one read window (``b"OK\\r\\n"`` from a device that took them).

        Raises:
            TypeError: value is not an ``int``, or the digits are neither text nor bytes.
            ValueError: refused input (not seven digits, a value outside 0..255, a character that
                is not a digit): the library's reason, and nothing was sent. Also when the port
                is closed.
            ConnectionError: the device went away.
        """
        fixed = _digit_bytes(fixed, "fixed")
        digits = _digit_bytes(digits, "digits")
        if len(fixed) != 7:
            raise ValueError("fixed must be exactly seven digits")
        if isinstance(value, bool) or not isinstance(value, int):
            raise TypeError("value must be an int (0 to 255), not %s" % type(value).__name__)
        if not 0 <= value <= 0xFF:
            raise ValueError("value must be a byte: 0 to 255")
        return self._window(self._lib.ZelvoWriteSet, fixed, value, len(digits), digits)

    def send(self, frame: bytes) -> bytes:
        """Sends a raw frame and returns the reply of one read window.

        Args:
            frame: the frame's bytes (``bytes``, ``bytearray`` or ``memoryview``); CR LF is
                added unless it ends in one. One frame: bytes after a CR LF are refused.

        Raises:
            TypeError: frame is not bytes-like (an ``int`` would be taken as a count of zeros).
            ValueError: bytes follow the frame's first CR LF, the library refused the frame
                (nothing was sent in either case), or the port is closed.
            ConnectionError: the device went away.
        """
        if not isinstance(frame, (bytes, bytearray, memoryview)):
            raise TypeError("frame must be bytes, not %s" % type(frame).__name__)
        frame = bytes(frame)
        if not frame.endswith(b"\r\n"):
            frame += b"\r\n"
        if frame.find(b"\r\n") != len(frame) - 2:
            raise ValueError("bytes after the first CR LF: send one frame at a time")
        handle = self._open_handle()
        self._checked(self._lib.ZelvoWrite(handle, frame, len(frame)), handle)
        return self.read()

    def read(self) -> bytes:
        """Reads one window without sending anything: a late reply, or unsolicited bytes.

        Returns and raises as :meth:`version`.
        """
        return self._window(self._lib.ZelvoRead)
