"""The Python bindings against the device simulator (zelvo-sim) on a pseudo-terminal."""

import asyncio
import os
import socket
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
if not os.environ.get("ZELVO_INSTALLED"):  # else the installed package, as a user has it
    sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests", "support"))

import zelvo  # noqa: E402
import zelvo.aio  # noqa: E402
from sim_process import Simulator  # noqa: E402
from zelvo import Port  # noqa: E402



class PortAgainstSimulator(unittest.TestCase):
    def setUp(self):
        self.sim = Simulator()
        self.port = Port(self.sim.path)

    def tearDown(self):
        self.port.close()
        self.sim.stop()

    def test_commands_return_the_exact_reply_bytes(self):
        self.assertEqual(self.port.version(), b"ZELVO-SIM 1.0.0\r\n")
        self.assertEqual(self.port.settings(), b"SET F=0000000 V=00 D=\r\n")
        self.assertEqual(self.port.write_settings("1234567", 0x05, "890"), b"OK\r\n")
        self.assertEqual(self.port.settings(), b"SET F=1234567 V=05 D=890\r\n")
        self.assertEqual(self.port.defaults(), b"OK\r\n")
        self.assertEqual(self.port.settings(), b"SET F=0000000 V=00 D=\r\n")

    def test_send_adds_the_terminator_once(self):
        self.assertEqual(self.port.send(b"\xaa\xfa\xaa"), b"ZELVO-SIM 1.0.0\r\n")
        self.assertEqual(self.port.send(b"\xaa\xfa\xaa\r\n"), b"ZELVO-SIM 1.0.0\r\n")
        self.assertEqual(self.port.send(b"\x00junk"), b"ERR\r\n")

    def test_refusals_raise_value_error_with_the_library_reason(self):
        cases = [
            (("12a4567", 0, ""), "'a' is not a valid integer value"),
            (("1234567", 0, "9 9"), "' ' is not a valid integer value"),
            (("1234567", 0, "1" * 499), "count 499 is above the 498 digits a frame holds"),
            (("1234567", 0x0D, "0123456789"), "would end the frame early"),
            (("123456", 0, ""), "seven digits"),
            (("1234567", 256, ""), "byte"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                with self.assertRaises(ValueError) as caught:
                    self.port.write_settings(*args)
                self.assertIn(message, str(caught.exception))
        # Nothing reached the device: it still holds its defaults and answers in step.
        self.assertEqual(self.port.settings(), b"SET F=0000000 V=00 D=\r\n")

    def test_input_that_would_be_cut_or_mis_sent_raises(self):
        cases = [
            (lambda: self.port.send(5), TypeError, "frame must be bytes"),
            (lambda: self.port.send("AT"), TypeError, "frame must be bytes"),
            (lambda: self.port.send(b"\xaa\xfa\xaa\r\n\xaa\xfa\x01"), ValueError,
             "after the first CR LF"),
            (lambda: self.port.send(b"\xaa\r\n\xfa\r\n"), ValueError, "after the first CR LF"),
            (lambda: self.port.write_settings("1234567", 5.9), TypeError, "value must be an int"),
            (lambda: self.port.write_settings("1234567", "5"), TypeError, "value must be an int"),
            (lambda: self.port.write_settings("1234567", -1), ValueError, "byte"),
            (lambda: self.port.write_settings(1234567, 5), TypeError, "fixed must be str"),
            (lambda: Port("a\0b"), ValueError, "zero byte"),
        ]
        for call, kind, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(kind) as caught:
                    call()
                self.assertIn(message, str(caught.exception))
        # Nothing reached the device: it answers the next command in step.
        self.assertEqual(self.port.version(), b"ZELVO-SIM 1.0.0\r\n")

    def test_read_of_a_silent_line_is_empty(self):
        started = time.monotonic()
        self.assertEqual(self.port.read(), b"")
        self.assertGreater(time.monotonic() - started, 1.3)


class ContractPieces(unittest.TestCase):
    def test_a_late_reply_is_dropped_by_reset_input_buffer(self):
        # A device slower than the window: its reply lands after the window, and would be the
        # next command's reply unless the input is reset.
        with Simulator("--delay", "1500") as sim, Port(sim.path) as port:
            self.assertEqual(port.version(), b"")
            self.assertEqual(port.last_read_end, zelvo.ReadEnd.TIMEOUT)
            time.sleep(0.4)
            port.reset_input_buffer()
            self.assertEqual(port.read(), b"")
        with Simulator("--delay", "1500") as sim, Port(sim.path) as port:
            self.assertEqual(port.version(), b"")
            time.sleep(0.4)
            self.assertEqual(port.read(), b"ZELVO-SIM 1.0.0\r\n")  # without the reset

    def test_read_ends_and_the_recorded_error_after_the_device_went_away(self):
        with Simulator() as sim:
            port = Port(sim.path)
            self.assertEqual(port.last_read_end, zelvo.ReadEnd.NONE)
            self.assertEqual(port.version(), b"ZELVO-SIM 1.0.0\r\n")
            self.assertEqual(port.last_read_end, zelvo.ReadEnd.GAP)
            sim.stop()
            for call in (port.version, port.read, port.reset_input_buffer):
                with self.subTest(call=call.__name__):
                    with self.assertRaises(ConnectionError) as caught:
                        call()
                    self.assertEqual(caught.exception.errno, 5)  # every time, not only the first
            self.assertEqual(port.last_read_end, zelvo.ReadEnd.DEVICE_GONE)
            port.close()
            with self.assertRaises(ValueError):
                port.reset_input_buffer()

    def test_exchange_all_asks_every_port_in_one_window(self):
        sims = [Simulator() for _ in range(4)]
        ports = [Port(sim.path) for sim in sims]
        try:
            started = time.monotonic()
            replies = zelvo.exchange_all(ports, [b"\xaa\xfa\xaa"] * 3 + [None])
            took = time.monotonic() - started
            self.assertEqual(replies[:3], [b"ZELVO-SIM 1.0.0\r\n"] * 3)
            self.assertEqual(replies[3], b"")  # only read: the device said nothing
            self.assertLess(took, 2.0)  # one window (1.324 s) for all, not four
            sims[0].stop()
            replies = zelvo.exchange_all(ports[:2], [b"\xaa\xfa\xaa"] * 2)
            self.assertIsInstance(replies[0], ConnectionError)
            self.assertEqual(replies[1], b"ZELVO-SIM 1.0.0\r\n")
            with self.assertRaises(ValueError):
                zelvo.exchange_all([ports[1], ports[1]], [None, None])
        finally:
            for port in ports:
                port.close()
            for sim in sims:
                sim.stop()

    def test_list_ports_reads_the_library_list(self):
        lib = zelvo.load_library()
        needed = lib.ZelvoListPorts(None, 0)
        import ctypes
        raw = ctypes.create_string_buffer(needed)
        self.assertEqual(lib.ZelvoListPorts(raw, needed), needed)
        lines = raw.value.decode().splitlines()
        ports = zelvo.list_ports()
        self.assertEqual([p.name for p in ports], [line.split("\t")[0] for line in lines])
        for port, line in zip(ports, lines):
            name, usb_id, serial, description = line.split("\t")
            self.assertEqual((port.serial, port.description), (serial, description))
            self.assertEqual(port.vid is None, usb_id == "")

    def test_a_trace_sees_the_frame_and_the_reply_as_they_went(self):
        seen = []
        with Simulator() as sim, Port(sim.path, trace=lambda *e: seen.append(e)) as port:
            self.assertEqual(port.version(), b"ZELVO-SIM 1.0.0\r\n")
        events = [(e[0], e[1]) for e in seen]
        self.assertEqual(events[0], (zelvo.TRACE_WRITE, b"\xaa\xfa\xaa\r\n"))
        self.assertEqual(b"".join(d for kind, d in events if kind == zelvo.TRACE_RECEIVED),
                         b"ZELVO-SIM 1.0.0\r\n")
        self.assertEqual(seen[-1][0], zelvo.TRACE_WINDOW_END)
        self.assertEqual(seen[-1][2], zelvo.ReadEnd.GAP)
        self.assertGreaterEqual(seen[-1][3] - seen[-2][3], 100_000)  # a gap after the last byte

    def test_library_version_is_the_package_version(self):
        self.assertEqual(zelvo.library_version(), zelvo.__version__)


class OpeningAndLoading(unittest.TestCase):
    def test_missing_port_raises_os_error_with_the_reason(self):
        with self.assertRaises(OSError) as caught:
            Port("/dev/zelvo-no-such-device")
        self.assertEqual(caught.exception.errno, 2)
        self.assertIn("No such file", str(caught.exception))

    def test_context_manager_closes_the_port(self):
        with Simulator() as sim:
            with Port(sim.path) as port:
                self.assertEqual(port.version(), b"ZELVO-SIM 1.0.0\r\n")
            self.assertFalse(zelvo.load_library().CloseCommPort())
            with Port(sim.path) as again:  # free to open once more
                self.assertEqual(again.version(), b"ZELVO-SIM 1.0.0\r\n")

    def test_long_reply_is_split_and_nothing_is_lost(self):
        with Simulator("--long", "1500") as sim, Port(sim.path) as port:
            first = port.version()
            rest = port.read()
            self.assertEqual(len(first), 1024)
            self.assertEqual(len(rest), 476)
            self.assertTrue((first + rest).endswith(b"\r\n"))

    def test_an_older_port_never_closes_a_newer_one(self):
        with Simulator() as sim:
            cases = {
                "rebinding": lambda: [Port(sim.path), Port(sim.path)][-1],
                "older dropped after the newer opened": lambda: self._newer_after_dropping(sim),
            }
            for name, make in cases.items():
                with self.subTest(name):
                    port = make()
                    self.assertEqual(port.version(), b"ZELVO-SIM 1.0.0\r\n")
                    port.close()
            # Two live objects on one device: the newer holds it, the older is closed and says so.
            first = Port(sim.path)
            second = Port(sim.path)
            with self.assertRaisesRegex(ValueError, "newer Port"):
                first.version()
            first.close()
            del first
            self.assertEqual(second.version(), b"ZELVO-SIM 1.0.0\r\n")
            with second:
                pass
            with self.assertRaisesRegex(ValueError, "closed port"):
                second.read()

    def test_ports_on_different_devices_are_independent(self):
        with Simulator() as one, Simulator() as two:
            first, second = Port(one.path), Port(two.path)
            self.assertEqual(first.write_settings("1111111", 1), b"OK\r\n")
            self.assertEqual(second.settings(), b"SET F=0000000 V=00 D=\r\n")
            # Both at once, each from its own thread: about one window, not two.
            results = {}
            threads = [threading.Thread(target=lambda p=p, k=k: results.__setitem__(k, p.read()))
                       for k, p in (("first", first), ("second", second))]
            started = time.monotonic()
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            self.assertLess(time.monotonic() - started, 2.4)
            self.assertEqual(results, {"first": b"", "second": b""})
            del first
            self.assertEqual(second.settings(), b"SET F=0000000 V=00 D=\r\n")
            second.close()

    @staticmethod
    def _newer_after_dropping(sim):
        older = Port(sim.path)
        newer = Port(sim.path)
        del older  # its __del__ runs now and must leave the newer port alone
        return newer

    def test_device_gone_raises_connection_error(self):
        with Simulator("--hangup-after", "1") as sim:
            port = Port(sim.path)
            self.assertEqual(port.version(), b"ZELVO-SIM 1.0.0\r\n")
            sim.stop()
            with self.assertRaises(ConnectionError) as caught:
                port.version()
            self.assertIsInstance(caught.exception, OSError)
            self.assertEqual(caught.exception.errno, 5)  # EIO
            with self.assertRaises(ConnectionError):
                port.send(b"AT")
            port.close()

    def test_closing_a_port_another_thread_uses_raises_port_closed(self):
        # A worker calls while the main thread closes, or a new Port takes the name over; the
        # worker's call ends with ValueError("port closed") (or completes), never a crash.
        with Simulator() as sim:
            for round_number in range(40):
                port = Port(sim.path)
                failures = []

                def worker():
                    # Refused calls go in and out of the library at once, so the close lands
                    # between them as often as inside one; a real exchange now and then.
                    try:
                        while True:
                            try:
                                port.write_settings("12x4567", 0)
                            except ValueError as error:
                                if "not a valid integer" not in str(error):
                                    raise
                            port.version() if round_number % 4 == 0 else None
                    except ValueError as error:
                        failures.append(str(error))
                    except Exception as error:  # noqa: BLE001 - anything else is the fault
                        failures.append("unexpected %r" % error)

                thread = threading.Thread(target=worker)
                thread.start()
                time.sleep(0.002 * (round_number % 10))
                if round_number % 2:
                    newer = Port(sim.path)  # takes the port over from the worker's Port
                else:
                    port.close()
                    newer = None
                thread.join(10)
                self.assertFalse(thread.is_alive())
                self.assertEqual(len(failures), 1)
                self.assertTrue(failures[0] == "port closed" or "was closed" in failures[0]
                                or "closed port" in failures[0],
                                "round %d: %s" % (round_number, failures[0]))
                if newer is not None:
                    # The worker's exchange may have sent its frame just before the takeover:
                    # the device's answer to it then comes after the new open's purge, whole,
                    # ahead of the new port's own.
                    self.assertIn(newer.version(), (b"ZELVO-SIM 1.0.0\r\n",
                                                    b"ZELVO-SIM 1.0.0\r\n" * 2))
                    newer.close()

    def test_opens_of_different_names_run_at_the_same_time(self):
        # Servers that take the connection and never negotiate: each open waits out its bound
        # (about 1 s); four opens from four threads take about that long in all, not four times.
        servers = []
        for _ in range(4):
            server = socket.socket()
            server.bind(("127.0.0.1", 0))
            server.listen(1)
            servers.append(server)
        results = []

        def opener(server):
            try:
                Port("rfc2217://127.0.0.1:%d" % server.getsockname()[1])
            except OSError as error:
                results.append(error.errno)

        started = time.monotonic()
        threads = [threading.Thread(target=opener, args=(s,)) for s in servers]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(30)
        took = time.monotonic() - started
        for server in servers:
            server.close()
        self.assertEqual(len(results), 4)
        self.assertLess(took, 2.5, "the opens waited for each other")

    def test_library_path_from_the_environment(self):
        library = os.environ.get(zelvo.LIBRARY_ENV)
        if not library:
            self.skipTest("%s is not set" % zelvo.LIBRARY_ENV)
        self.assertEqual(zelvo.load_library()._name, library)
        self.assertEqual(zelvo.load_library().test(), 3)


# A cancelled call must give the port back within this much (ms), however loaded the run.
CANCEL_MS = float(os.environ.get("ZELVO_TEST_TIME_SLACK_MS", "0")) + 30


class AsyncPortCancels(unittest.TestCase):
    """zelvo.aio: the event loop runs during a window, and cancelling a task ends the library's
    call at once with the port kept."""

    def test_a_cancelled_wait_ends_at_once_and_the_late_reply_is_the_next_reads(self):
        with Simulator("--delay", "600") as sim:
            async def main():
                async with await zelvo.aio.open(sim.path) as port:
                    ticks = 0

                    async def ticker():
                        nonlocal ticks
                        while True:
                            await asyncio.sleep(0.01)
                            ticks += 1

                    beat = asyncio.ensure_future(ticker())
                    with self.assertRaises(asyncio.TimeoutError):
                        await asyncio.wait_for(port.version(), timeout=0.2)
                    started = time.monotonic()
                    await port.purge()  # the next call: it starts once the cancelled one ended
                    self.assertLess((time.monotonic() - started) * 1000, CANCEL_MS)
                    self.assertEqual(port.port.last_read_end, zelvo.ReadEnd.CANCELLED)
                    self.assertGreater(ticks, 10, "the loop stood still during the window")
                    beat.cancel()
                    task = asyncio.ensure_future(port.version())
                    await asyncio.sleep(0.1)
                    task.cancel()
                    with self.assertRaises(asyncio.CancelledError):
                        await task
                    # Each cancelled version's reply comes after its window: the next reads'.
                    for _ in range(2):
                        self.assertEqual(await port.read(), b"ZELVO-SIM 1.0.0\r\n")
                    if sys.version_info >= (3, 11):
                        with self.assertRaises(TimeoutError):
                            async with asyncio.timeout(0.1):
                                await port.read_settings()
                    self.assertEqual(await port.read(), b"SET F=0000000 V=00 D=\r\n")
            asyncio.run(main())

    def test_calls_on_one_port_wait_their_turn_and_a_queued_cancel_leaves_the_running_one(self):
        with Simulator("--delay", "300") as sim:
            async def main():
                async with await zelvo.aio.open(sim.path) as port:
                    first = asyncio.ensure_future(port.version())
                    queued = asyncio.ensure_future(port.read_settings())
                    await asyncio.sleep(0.05)
                    queued.cancel()
                    self.assertEqual(await first, b"ZELVO-SIM 1.0.0\r\n")
                    with self.assertRaises(asyncio.CancelledError):
                        await queued
                    self.assertEqual(port.port.last_read_end, zelvo.ReadEnd.GAP)
                    self.assertEqual(await port.set_default(), b"OK\r\n")
            asyncio.run(main())

    def test_calls_on_several_ports_overlap(self):
        sims = [Simulator("--delay", "300") for _ in range(6)]
        try:
            async def main():
                ports = [await zelvo.aio.open(sim.path) for sim in sims]
                started = time.monotonic()
                replies = await asyncio.gather(*(port.version() for port in ports))
                took = time.monotonic() - started
                for port in ports:
                    await port.close()
                return replies, took
            replies, took = asyncio.run(main())
            self.assertEqual(replies, [b"ZELVO-SIM 1.0.0\r\n"] * 6)
            self.assertLess(took, 0.9, "six exchanges took %.2f s: one after another" % took)
        finally:
            for sim in sims:
                sim.stop()

    def test_a_thread_cancels_a_blocking_call_and_the_port_goes_on(self):
        with Simulator("--silent") as sim, Port(sim.path) as port:
            timer = threading.Timer(0.15, port.cancel)
            timer.start()
            started = time.monotonic()
            self.assertEqual(port.read(), b"")
            self.assertLess(time.monotonic() - started, 0.15 + CANCEL_MS / 1000)
            self.assertEqual(port.last_read_end, zelvo.ReadEnd.CANCELLED)
            self.assertTrue(port.cancel(), "nothing in progress: not remembered")
            self.assertEqual(port.write(b"AT\r\n"), 4)
        self.assertFalse(port.cancel())


if __name__ == "__main__":
    unittest.main()
