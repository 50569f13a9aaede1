"""One open serial port of the device: :class:`Port`."""

from __future__ import annotations

import ctypes
import os
import sys
import _thread
import weakref

from ._constants import CANCELLED, DEVICE_GONE, NOT_AN_OPEN_PORT, REFUSED, REPLY_MAX_LENGTH
from ._library import last_error_code, load_library, trace_callback

# typing costs a host more to import than this whole package: the public annotations use the
# built-in forms (typing.get_type_hints evaluates them without it); the private helpers' few
# typing names are for type checkers, which read this block.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Callable

if sys.version_info >= (3, 10):
    #: A port name: ``str``, or the ``bytes`` / path-like form of a local device's path.
    PortName = str | bytes | os.PathLike
    #: Digits as text (``"1234567"``) or as bytes of the digit characters (``b"1234567"``).
    Digits = str | bytes
else:  # Python 3.9 (Debian 11) has no | between types: the same unions through typing
    from typing import Union

    PortName = Union[str, bytes, os.PathLike]
    Digits = Union[str, bytes]
#: A trace: ``trace(event, data, value, microseconds)`` (see :class:`Port`).
if TYPE_CHECKING:
    TraceFunction = Callable[[int, bytes, int, int], None]
else:
    TraceFunction = object  # the type is for type checkers; any callable is taken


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


def _digit_bytes(text: Digits, what: str) -> bytes:
    """Digits as the bytes of their characters; anything but text or bytes is a TypeError."""
    if isinstance(text, str):
        return text.encode("ascii", "replace")  # a non-ASCII character is refused as '?'
    if isinstance(text, (bytes, bytearray, memoryview)):
        return bytes(text)
    raise TypeError("%s must be str or bytes, not %s" % (what, type(text).__name__))


class Cancelled(Exception):
    """A write that :meth:`Port.cancel` ended: part of the frame may have gone out, nothing
    was read; the port stays open."""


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
    the call in progress, which then raises ``ValueError("port closed")``; :meth:`cancel` from
    another thread ends it and keeps the port open.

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
            code = last_error_code()
            reason = self._lib.ZelvoErrorText(None).decode("utf-8", "replace")
            raise _system_error(code, reason, name)
        self._handle = handle
        if trace is not None:
            self._trace = trace_callback(trace)  # kept: the library calls it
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
            return last_error_code()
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

    def cancel(self) -> bool:
        """Ends the call in progress on this port (made by another thread) at once, and only
        that call (``ZelvoCancel``): a read or command returns the bytes received so far, and
        :attr:`last_read_end` says :attr:`ReadEnd.CANCELLED`; a write raises :class:`Cancelled`.
        The port stays open. With no call in progress it does nothing and is not remembered.

        Returns:
            True; False when the port is closed.
        """
        handle = self._handle
        return handle is not None and bool(self._lib.ZelvoCancel(handle))

    def _checked(self, result: int, handle: int) -> int:
        if result == CANCELLED:
            raise Cancelled(self._reason(handle))
        if result not in (DEVICE_GONE, REFUSED):
            return result
        code = self._recorded_error(handle)
        reason = self._reason(handle)  # before the check: a close may come in between
        if self._handle != handle or reason == NOT_AN_OPEN_PORT:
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

    def write(self, frame: bytes) -> int:
        """Sends the frame in ``frame``, up to and including its first CR LF, and reads nothing.

        Returns:
            The bytes sent.

        Raises:
            TypeError: frame is not bytes-like.
            ValueError: no CR LF in frame (nothing was sent), or the port is closed.
            Cancelled: :meth:`cancel` ended the write.
            ConnectionError: the device went away.
        """
        if not isinstance(frame, (bytes, bytearray, memoryview)):
            raise TypeError("frame must be bytes, not %s" % type(frame).__name__)
        frame = bytes(frame)
        handle = self._open_handle()
        return self._checked(self._lib.ZelvoWrite(handle, frame, len(frame)), handle)

    def read(self) -> bytes:
        """Reads one window without sending anything: a late reply, or unsolicited bytes.

        Returns and raises as :meth:`version`.
        """
        return self._window(self._lib.ZelvoRead)
