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
the wheels carry it), or one folder up; the system loader's search path.
"""

import ctypes
import ctypes.util
import os
import sys
import threading
import weakref

__all__ = ["Port", "load_library", "LIBRARY_ENV", "__version__"]
__version__ = "1.0.0"

LIBRARY_ENV = "ZELVO_LIBRARY"

_HERE = os.path.dirname(os.path.abspath(__file__))

if sys.platform == "win32":
    _NAMES = ["ZelvoDll.dll"]
else:
    _NAMES = ["libZelvoDll.so.1", "libZelvoDll.so"]


def _candidates():
    explicit = os.environ.get(LIBRARY_ENV)
    if explicit:
        yield explicit
        return
    for folder in (_HERE, os.path.dirname(_HERE)):
        for name in _NAMES:
            path = os.path.join(folder, name)
            if os.path.exists(path):
                yield path
    found = ctypes.util.find_library("ZelvoDll")
    yield from ([found] if found else [])
    yield from _NAMES


def _declare(lib):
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
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


_library = None


def load_library():
    """The loaded library (loaded once per process)."""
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


def _last_error_code():
    return ctypes.get_last_error() if sys.platform == "win32" else ctypes.get_errno()


def _system_error(code, reason, name, kind=OSError):
    """An OSError (or subclass) with the system's error number and the library's reason."""
    error = kind(code, reason)
    error.filename = name
    return error


# The open Port of each port name. Opening a name again while an older Port holds it takes the
# port over: the older one is closed first (its methods raise ValueError from then on), so that
# rebinding a name (p = Port(x); p = Port(x)) works and dropping the older one never touches the
# newer. Ports on different names are independent and can be used from their own threads.
_holders = weakref.WeakValueDictionary()
_holders_lock = threading.Lock()

REPLY_MAX_LENGTH = 1024
DEVICE_GONE = -1
REFUSED = -2


class Port:
    """One open serial port of the device, on its own handle."""

    def __init__(self, name):
        self._lib = load_library()
        self.name = name
        self._handle = None
        self._taken_over = False
        encoded = os.fsencode(name)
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
            _holders[encoded] = self

    @property
    def is_open(self):
        return self._handle is not None

    def close(self):
        self._close(taken_over=False)

    def _close(self, taken_over):
        handle, self._handle = self._handle, None
        if handle is not None:
            self._taken_over = taken_over
            self._lib.ZelvoClose(handle)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    def _open_handle(self):
        if self._handle is None:
            if self._taken_over:
                raise ValueError("port %s was closed: a newer Port opened the same port"
                                 % self.name)
            raise ValueError("I/O operation on closed port %s" % self.name)
        return self._handle

    def _reason(self):
        return self._lib.ZelvoErrorText(self._handle).decode("utf-8", "replace")

    def _checked(self, result):
        if result == DEVICE_GONE:
            raise _system_error(_last_error_code(), self._reason(), self.name, ConnectionError)
        if result == REFUSED:
            raise ValueError(self._reason())
        return result

    def _window(self, call, *args):
        buffer = ctypes.create_string_buffer(REPLY_MAX_LENGTH)
        count = self._checked(call(self._open_handle(), *args, buffer, REPLY_MAX_LENGTH))
        return buffer.raw[:count]

    def version(self):
        return self._window(self._lib.ZelvoGetVer)

    def settings(self):
        return self._window(self._lib.ZelvoReadSet)

    def defaults(self):
        return self._window(self._lib.ZelvoSetDefault)

    def write_settings(self, fixed, value, digits=""):
        """fixed: seven decimal digits; value: a byte (0..255); digits: decimal digits."""
        fixed = fixed.encode("ascii") if isinstance(fixed, str) else bytes(fixed)
        digits = digits.encode("ascii") if isinstance(digits, str) else bytes(digits)
        if len(fixed) != 7:
            raise ValueError("fixed must be exactly seven digits")
        if not 0 <= int(value) <= 0xFF:
            raise ValueError("value must be a byte: 0 to 255")
        return self._window(self._lib.ZelvoWriteSet, fixed, int(value), len(digits), digits)

    def send(self, frame: bytes):
        """Sends frame (CR LF added unless it ends in one) and returns the reply window."""
        frame = bytes(frame)
        if not frame.endswith(b"\r\n"):
            frame += b"\r\n"
        sent = self._checked(self._lib.ZelvoWrite(self._open_handle(), frame, len(frame)))
        if sent == 0:
            raise ValueError(self._reason())
        return self.read()

    def read(self):
        return self._window(self._lib.ZelvoRead)
