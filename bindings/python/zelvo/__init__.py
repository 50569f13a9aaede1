"""Python bindings for ZelvoDll, through ctypes.

    from zelvo import Port
    with Port("/dev/ttyUSB0") as port:      # "COM3" on Windows
        print(port.version())

Every method returns the reply of one read window as ``bytes``, exactly as received (an empty
``bytes`` when the window passed with nothing). Refused input raises ``ValueError`` with the
library's reason; a port that cannot be opened raises ``OSError`` with the system's reason; a
device that went away raises ``ConnectionError`` (an ``OSError``) with the system's error.
A closed ``Port`` raises ``ValueError`` on use, like a closed file.

The library is found, in this order: the path in ``ZELVO_LIBRARY``; next to this package (or
one folder up); the system loader's search path.
"""

import ctypes
import ctypes.util
import os
import sys
import weakref

__all__ = ["Port", "load_library", "LIBRARY_ENV"]

LIBRARY_ENV = "ZELVO_LIBRARY"
FRAME_MAX_LENGTH = 65536
READ_DEVICE_GONE = 4  # ZELVO_READ_DEVICE_GONE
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
    signatures = {
        "OpenCommPort": (ctypes.c_bool, [ctypes.c_char_p]),
        "CloseCommPort": (ctypes.c_bool, []),
        "PortWrite": (ctypes.c_int32, [ctypes.c_char_p]),
        "PortRead": (c_bytes, []),
        "GetVer": (c_bytes, []),
        "ReadSet": (c_bytes, []),
        "SetDefault": (c_bytes, []),
        "WriteSet": (c_bytes, [ctypes.c_char_p, ctypes.c_uint8, ctypes.c_int32, ctypes.c_char_p]),
        "test": (ctypes.c_int32, []),
        "ReleaseReply": (None, [c_bytes]),
        "ReplyLength": (ctypes.c_int32, [c_bytes]),
        "GetErrorText": (ctypes.c_char_p, []),
        "LastReadEnd": (ctypes.c_int32, [ctypes.POINTER(ctypes.c_int32)]),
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


def _system_error(code, name, kind=OSError):
    if sys.platform == "win32":
        return kind(code, ctypes.FormatError(code), name)
    return kind(code, os.strerror(code), name)


def _last_os_error(name):
    if sys.platform == "win32":
        return _system_error(ctypes.get_last_error(), name)
    return _system_error(ctypes.get_errno(), name)


# The Port that holds the library's one port, if any. A newer Port takes the port over and the
# older one becomes closed, so that dropping or closing it never closes the newer one's port.
_holder = None


class Port:
    """The device's serial port. The library holds one port per process: opening a second
    Port takes it over, and the first is closed from then on (its methods raise ValueError)."""

    def __init__(self, name):
        global _holder
        self._lib = load_library()
        self.name = name
        self._open = False
        self._taken_over = False
        older = _holder() if _holder is not None else None
        if older is not None:
            older._open = False
            older._taken_over = True
            _holder = None
        encoded = os.fsencode(name)
        if not self._lib.OpenCommPort(encoded):
            error = _last_os_error(name)
            self._lib.CloseCommPort()  # it may have opened but refused the settings
            raise error
        self._open = True
        _holder = weakref.ref(self)

    @property
    def is_open(self):
        return self._open

    def close(self):
        global _holder
        if self._open:
            self._open = False
            _holder = None
            self._lib.CloseCommPort()

    def _check_open(self):
        if not self._open:
            if self._taken_over:
                raise ValueError("port %s was closed: a newer Port took the library's port over"
                                 % self.name)
            raise ValueError("I/O operation on closed port %s" % self.name)

    def _gone_error(self):
        code = ctypes.c_int32(0)
        if self._lib.LastReadEnd(ctypes.byref(code)) != READ_DEVICE_GONE:
            return None
        return _system_error(code.value, self.name, ConnectionError)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    def _take(self, reply):
        if not reply:
            raise MemoryError("the library could not allocate a reply buffer")
        try:
            data = ctypes.string_at(reply, self._lib.ReplyLength(reply))
        finally:
            self._lib.ReleaseReply(reply)
        if not data:
            # An empty window from a device that went away is no silent device.
            gone = self._gone_error()
            if gone is not None:
                raise gone
        return data

    def _refused(self):
        return ValueError(self._lib.GetErrorText().decode("utf-8", "replace"))

    def version(self):
        self._check_open()
        return self._take(self._lib.GetVer())

    def settings(self):
        self._check_open()
        return self._take(self._lib.ReadSet())

    def defaults(self):
        self._check_open()
        return self._take(self._lib.SetDefault())

    def write_settings(self, fixed, value, digits=""):
        """fixed: seven decimal digits; value: a byte (0..255); digits: decimal digits."""
        self._check_open()
        fixed = fixed.encode("ascii") if isinstance(fixed, str) else bytes(fixed)
        digits = digits.encode("ascii") if isinstance(digits, str) else bytes(digits)
        if len(fixed) != 7:
            raise ValueError("fixed must be exactly seven digits")
        if not 0 <= int(value) <= 0xFF:
            raise ValueError("value must be a byte: 0 to 255")
        reply = self._lib.WriteSet(fixed, int(value), len(digits), digits)
        if not reply:
            raise self._refused()
        return self._take(reply)

    def send(self, frame: bytes):
        """Sends frame (CR LF added unless it ends in one) and returns the reply window."""
        self._check_open()
        frame = bytes(frame)
        if not frame.endswith(b"\r\n"):
            frame += b"\r\n"
        if frame.find(b"\r\n") + 2 > FRAME_MAX_LENGTH:
            raise ValueError("frame has no CR LF within its first %d bytes" % FRAME_MAX_LENGTH)
        if self._lib.PortWrite(frame) == 0:
            raise self._gone_error() or OSError("the frame was not sent: the write failed")
        return self.read()

    def read(self):
        self._check_open()
        return self._take(self._lib.PortRead())
