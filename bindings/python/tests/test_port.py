"""The Python bindings against the device simulator (zelvo-sim) on a pseudo-terminal."""

import os
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
if not os.environ.get("ZELVO_INSTALLED"):  # else the installed package, as a user has it
    sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests", "support"))

import zelvo  # noqa: E402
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

    def test_read_of_a_silent_line_is_empty(self):
        started = time.monotonic()
        self.assertEqual(self.port.read(), b"")
        self.assertGreater(time.monotonic() - started, 1.3)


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

    def test_library_path_from_the_environment(self):
        library = os.environ.get(zelvo.LIBRARY_ENV)
        if not library:
            self.skipTest("%s is not set" % zelvo.LIBRARY_ENV)
        self.assertEqual(zelvo.load_library()._name, library)
        self.assertEqual(zelvo.load_library().test(), 3)


if __name__ == "__main__":
    unittest.main()
