"""The library's values: results, read window ends, trace events, the reply bound."""

#: The most bytes one read window returns.
REPLY_MAX_LENGTH = 1024

#: The library's result for a call whose device went away.
DEVICE_GONE = -1
#: The library's result for refused input (nothing was sent or read).
REFUSED = -2
#: The library's result for a write that ``ZelvoCancel`` ended.
CANCELLED = -3
# The library's reason for a call on a handle that is no longer open.
NOT_AN_OPEN_PORT = "not an open port"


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
    #: A cancel ended it, with the bytes so far.
    CANCELLED = 5


#: What a trace reports (the header's ``ZELVO_TRACE_*``).
TRACE_WRITE = 1
TRACE_RECEIVED = 2
TRACE_WINDOW_END = 3
TRACE_DEVICE_GONE = 4
TRACE_REOPEN = 5
TRACE_WINDOW_START = 6
