"""The library's values: results, read window ends, trace events, the reply bound (each the
header's, from _values.py)."""

from . import _values

#: The most bytes one read window returns.
REPLY_MAX_LENGTH = _values.ZELVO_REPLY_MAX_LENGTH

#: The library's result for a call whose device went away.
DEVICE_GONE = _values.ZELVO_DEVICE_GONE
#: The library's result for refused input (nothing was sent or read).
REFUSED = _values.ZELVO_REFUSED
#: The library's result for a write that ``ZelvoCancel`` ended.
CANCELLED = _values.ZELVO_CANCELLED
# The library's reason for a call on a handle that is no longer open.
NOT_AN_OPEN_PORT = "not an open port"


class ReadEnd:
    """How a read window ended: the header's ``ZELVO_READ_*`` values, as plain ``int``
    constants (an ``enum`` would cost every host its import time)."""

    #: No window yet since the port was opened.
    NONE = _values.ZELVO_READ_NONE
    #: The capacity filled (1024 bytes).
    FULL = _values.ZELVO_READ_FULL
    #: 100 ms passed after the latest byte with no other.
    GAP = _values.ZELVO_READ_GAP
    #: 1324 ms passed since the window began, with or without bytes.
    TIMEOUT = _values.ZELVO_READ_TIMEOUT
    #: The device went away.
    DEVICE_GONE = _values.ZELVO_READ_DEVICE_GONE
    #: A cancel ended it, with the bytes so far.
    CANCELLED = _values.ZELVO_READ_CANCELLED


#: What a trace reports (the header's ``ZELVO_TRACE_*``).
TRACE_WRITE = _values.ZELVO_TRACE_WRITE
TRACE_RECEIVED = _values.ZELVO_TRACE_RECEIVED
TRACE_WINDOW_END = _values.ZELVO_TRACE_WINDOW_END
TRACE_DEVICE_GONE = _values.ZELVO_TRACE_DEVICE_GONE
TRACE_REOPEN = _values.ZELVO_TRACE_REOPEN
TRACE_WINDOW_START = _values.ZELVO_TRACE_WINDOW_START
