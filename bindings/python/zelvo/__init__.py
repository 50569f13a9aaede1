"""Python bindings for ZelvoDll, through ctypes.

    from zelvo import Port
    with Port("/dev/ttyUSB0") as port:      # "COM3" on Windows
        print(port.version())

Every method returns the reply of one read window as ``bytes``, exactly as received (an empty
``bytes`` when the window passed with nothing). Refused input raises ``ValueError`` with the
library's reason; a port that cannot be opened raises ``OSError`` with the system's error number
and the library's reason; a device that went away raises ``ConnectionError`` (an ``OSError``)
likewise. A closed ``Port`` raises ``ValueError`` on use, like a closed file.

``zelvo.aio`` has the same port for asyncio: ``await zelvo.aio.open(name)``, each call a coroutine
that the event loop can cancel (``task.cancel()``, ``asyncio.wait_for``).

Each ``Port`` owns its own handle in the library: several can be open at once on different
devices, each usable from its own thread, and dropping one never touches another.

The library is found, in this order: the path in ``ZELVO_LIBRARY``; next to this package (where
the wheels carry it), or one folder up; the system loader's search path by the library's plain
name; ``ctypes.util.find_library``.
"""

from __future__ import annotations

from ._constants import (CANCELLED, DEVICE_GONE, REFUSED, REPLY_MAX_LENGTH, TRACE_DEVICE_GONE,
                         TRACE_RECEIVED, TRACE_REOPEN, TRACE_WINDOW_END, TRACE_WINDOW_START,
                         TRACE_WRITE, ReadEnd)
from ._library import LIBRARY_ENV, library_version, load_library
from .exchange import exchange_all
from .listing import PortInfo, list_ports
from .port import Cancelled, Digits, Port, PortName, TraceFunction

__all__ = ["Port", "Cancelled", "CANCELLED", "PortInfo", "ReadEnd", "TRACE_WRITE", "TRACE_RECEIVED", "TRACE_WINDOW_END",
           "TRACE_WINDOW_START",
           "TRACE_DEVICE_GONE", "TRACE_REOPEN", "exchange_all", "list_ports", "load_library",
           "library_version", "LIBRARY_ENV", "REPLY_MAX_LENGTH",
           "DEVICE_GONE", "REFUSED", "__version__"]

try:
    from ._version import __version__  # written into the package when its wheel is built
except ImportError:  # the source tree: the bindings of the library they load

    def __getattr__(name: str) -> str:
        if name == "__version__":
            return library_version()
        raise AttributeError("module %r has no attribute %r" % (__name__, name))
