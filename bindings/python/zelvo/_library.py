"""Finding and loading the library, and declaring its exports (their prototypes: _exports.py)."""

from __future__ import annotations

import ctypes
import os
import sys

from ._exports import SIGNATURES

# typing costs a host more to import than this whole package: the public annotations use the
# built-in forms (typing.get_type_hints evaluates them without it); the private helpers' few
# typing names are for type checkers, which read this block.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Callable, Iterator

#: The environment variable that names the library's path, ahead of every other place.
LIBRARY_ENV = "ZELVO_LIBRARY"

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
    for name, (restype, argtypes) in SIGNATURES.items():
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


def last_error_code() -> int:
    return ctypes.get_last_error() if sys.platform == "win32" else ctypes.get_errno()


def trace_callback(trace: Callable[[int, bytes, int, int], None]) -> Any:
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
    """The loaded library's version, e.g. ``"1.2.0"`` (``ZelvoLibraryVersion``)."""
    return load_library().ZelvoLibraryVersion().decode("ascii")
