"""The port for asyncio: each call a coroutine that runs off the event loop's thread, and that
the loop can cancel (``task.cancel()``, ``asyncio.wait_for``, ``asyncio.timeout``).

    import asyncio, zelvo.aio

    async def main():
        async with await zelvo.aio.open("/dev/ttyUSB0") as port:
            print(await asyncio.wait_for(port.version(), timeout=0.5))

    asyncio.run(main())

A cancelled call ends the library's call at once (``ZelvoCancel``), raises ``CancelledError`` (or
``TimeoutError`` from ``wait_for``), and leaves the port open for the next call. Calls on one
port run one at a time in the order they were made, never interleaved on the line; a call
cancelled while it waits for an earlier one leaves without touching it. Calls on several ports
run at the same time (``asyncio.gather``).
"""

from __future__ import annotations

import asyncio
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Callable, TypeVar

from .port import Digits, Port, PortName, TraceFunction

_Result = TypeVar("_Result")

__all__ = ["AsyncPort", "open"]


class AsyncPort:
    """An open :class:`zelvo.Port` with coroutine methods; made by :func:`open`.

    Every method returns and raises as the :class:`zelvo.Port` method it runs, and raises
    ``asyncio.CancelledError`` when its task is cancelled: the library's call then ends at once
    (a read's bytes so far are dropped with it; a write may have sent part of its frame) and
    the port stays open.
    """

    def __init__(self, port: Port) -> None:
        self.port = port
        # One thread per port: its calls run in order, beside other ports' calls.
        self._thread = ThreadPoolExecutor(max_workers=1, thread_name_prefix="zelvo")
        self._turn = asyncio.Lock()

    @property
    def name(self) -> PortName:
        return self.port.name

    async def _call(self, function: Callable[..., _Result], *args: Any) -> _Result:
        # A task cancelled while it waits for its turn leaves the queue (Lock.acquire raises).
        async with self._turn:
            future = asyncio.get_running_loop().run_in_executor(self._thread, function, *args)
            try:
                return await asyncio.shield(future)
            except asyncio.CancelledError:
                # The call may not have entered the library yet, and a cancel is not remembered:
                # repeat it until the call has returned, so the next call never waits for it.
                while not future.done():
                    self.port.cancel()
                    await asyncio.wait({future}, timeout=0.002)
                if not future.cancelled():
                    future.exception()  # the cancelled call's own result is dropped
                raise

    async def version(self) -> bytes:
        """:meth:`zelvo.Port.version`."""
        return await self._call(self.port.version)

    async def read_settings(self) -> bytes:
        """:meth:`zelvo.Port.settings`."""
        return await self._call(self.port.settings)

    async def set_default(self) -> bytes:
        """:meth:`zelvo.Port.defaults`."""
        return await self._call(self.port.defaults)

    async def write_settings(self, fixed: Digits, value: int, digits: Digits = "") -> bytes:
        """:meth:`zelvo.Port.write_settings`."""
        return await self._call(self.port.write_settings, fixed, value, digits)

    async def read(self) -> bytes:
        """:meth:`zelvo.Port.read`: one window, nothing sent."""
        return await self._call(self.port.read)

    async def write(self, data: bytes) -> int:
        """Sends the frame in ``data`` (up to and including its first CR LF, which it must hold)
        and reads nothing: the bytes sent (``ZelvoWrite``).

        Raises:
            ValueError: no CR LF in ``data`` (nothing sent), or the port is closed.
            zelvo.Cancelled: never here: a cancelled write raises ``CancelledError``.
            ConnectionError: the device went away.
        """
        return await self._call(self.port.write, data)

    async def purge(self) -> None:
        """:meth:`zelvo.Port.reset_input_buffer`."""
        await self._call(self.port.reset_input_buffer)

    async def close(self) -> None:
        """Closes the port; a call in progress ends first (it raises ``ValueError``)."""
        await asyncio.get_running_loop().run_in_executor(None, self.port.close)
        self._thread.shutdown(wait=False)

    async def __aenter__(self) -> "AsyncPort":
        return self

    async def __aexit__(self, *exc: object) -> None:
        await self.close()


async def open(name: PortName, trace: TraceFunction | None = None) -> AsyncPort:  # noqa: A001
    """Opens ``name`` as :class:`zelvo.Port` does, off the event loop's thread (a network
    server's open can take seconds)."""
    port = await asyncio.get_running_loop().run_in_executor(None, Port, name, trace)
    return AsyncPort(port)
