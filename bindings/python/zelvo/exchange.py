"""One exchange on many ports at once: :func:`exchange_all`."""

from __future__ import annotations

import ctypes

from ._constants import REPLY_MAX_LENGTH
from ._library import load_library
from .port import Port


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
