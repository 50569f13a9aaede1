"""The command-line host (zelvo) and the simulator (zelvo-sim), run as a user runs them."""

import errno
import json
import os
import re
import select
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from sim_process import SIMULATOR, Simulator  # noqa: E402
from time_slack import late_tolerance_ms  # noqa: E402
from trace_file import read_trace  # noqa: E402

ZELVO = os.environ.get("ZELVO_CLI", "zelvo")


def zelvo(*args, stdin=None):
    return subprocess.run([ZELVO, *args], input=stdin, capture_output=True, text=True, timeout=60)


def run_as_nobody(program, *args):
    """Runs program as uid/gid 65534 from a copy that user can reach: the build folder may sit
    where only root may enter (/root)."""
    with tempfile.TemporaryDirectory() as reachable:
        os.chmod(reachable, 0o755)
        copy = shutil.copy(program, reachable)
        library = os.environ.get("ZELVO_CLI_LIBRARY")
        env = dict(os.environ)
        if library:
            shutil.copy(library, os.path.join(reachable, "libZelvoDll.so.1"))
            env["LD_LIBRARY_PATH"] = reachable
        return subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                               copy, *args], capture_output=True, text=True, timeout=60, env=env,
                              cwd=reachable)


class Replay(unittest.TestCase):
    SESSION = "version\nsettings\nwrite 1234567 5 890\nsettings\nversion\n"

    def session(self, port, trace):
        result = zelvo("-p", port, "--trace", trace, "--json", "session", stdin=self.SESSION)
        return [json.loads(line) for line in result.stdout.splitlines()]

    def test_a_recorded_session_replays_byte_for_byte_at_its_offsets(self):
        for fault in (["--trickle", "25"], ["--pace"]):
            with self.subTest(fault=fault), tempfile.TemporaryDirectory() as folder:
                recorded, replayed = (os.path.join(folder, name) for name in ("rec", "rep"))
                with Simulator(*fault) as sim:
                    first = self.session(sim.path, recorded)
                device = subprocess.Popen([SIMULATOR, "--replay", recorded],
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                          text=True)
                try:
                    path = device.stdout.readline().strip()
                    second = self.session(path, replayed)
                    unknown = zelvo("-p", path, "send", "NOT IN THE TRACE")
                    self.assertEqual(unknown.returncode, 1)  # no answer
                finally:
                    device.terminate()
                    _, errors = device.communicate(timeout=10)
                self.assertIn("the trace has no frame 4E 4F 54", errors)
                self.assertEqual([r["hex"] for r in first], [r["hex"] for r in second])
                # The same read ends: the windows lasted alike (a read end of its own would be
                # 100 ms off or more; a loaded machine shifts a window by tens of milliseconds).
                for a, b in zip(first, second):
                    self.assertLess(abs(a["ms"] - b["ms"]), late_tolerance_ms(50), (a, b))
                old, new = read_trace(recorded), read_trace(replayed)
                self.assertEqual([e["frame"] for e in old], [e["frame"] for e in new])
                for o, n in zip(old, new):
                    # The same bytes (how the reader splits them into runs may differ).
                    self.assertEqual("".join(c[1] for c in o["chunks"]).replace(" ", ""),
                                     "".join(c[1] for c in n["chunks"]).replace(" ", ""))
                    # The reply's last bytes left the replaying device at the recorded offset:
                    # the schedule counts from the frame, so lateness does not add up.
                    self.assertLess(abs(o["chunks"][-1][0] - n["chunks"][-1][0]),
                                    late_tolerance_ms(25), (o, n))

    def test_a_file_with_no_frame_is_refused(self):
        with tempfile.NamedTemporaryFile("w", suffix=".trace") as empty:
            empty.write("nothing here\n")
            empty.flush()
            result = subprocess.run([SIMULATOR, "--replay", empty.name], capture_output=True,
                                    text=True, timeout=30)
        self.assertEqual(result.returncode, 2)
        self.assertIn("holds no frame the host wrote", result.stderr)


class Commands(unittest.TestCase):
    def test_simulated_session_writes_and_reads_back(self):
        session = "version\nsettings\nwrite 1234567 0x05 890\nsettings\ndefaults\nsettings\n"
        result = zelvo("--simulate", "session", stdin=session)
        self.assertEqual(result.returncode, 0, result.stderr)
        replies = [line for line in result.stdout.splitlines() if not line.startswith("> ")]
        self.assertEqual(replies, ["ZELVO-SIM 1.0.0", "SET F=0000000 V=00 D=", "OK",
                                   "SET F=1234567 V=05 D=890", "OK", "SET F=0000000 V=00 D="])
        # The line as the simulator saw it, in stderr.
        self.assertIn("host -> device  AA FA 03 01 02 03 04 05 06 07 05 03 08 09 00 0D 0A",
                      result.stderr)

    def test_port_against_a_separate_simulator(self):
        with Simulator() as sim:
            result = zelvo("--port", sim.path, "version")
            self.assertEqual((result.returncode, result.stdout), (0, "ZELVO-SIM 1.0.0\n"))
            result = zelvo("--port", sim.path, "--json", "send", "--hex", "AA FA 01")
            self.assertEqual(result.returncode, 0, result.stderr)
            reply = json.loads(result.stdout)
            self.assertEqual(reply["command"], "send --hex AA FA 01")
            self.assertEqual(reply["text"], "SET F=0000000 V=00 D=\r\n")
            self.assertEqual(reply["length"], 23)
            self.assertEqual(bytes.fromhex(reply["hex"]), reply["text"].encode())
            self.assertGreater(reply["ms"], 90)

    def test_options_stand_anywhere_and_in_every_spelling(self):
        with Simulator() as sim:
            for args in (["--port", sim.path, "version"], ["--port=" + sim.path, "version"],
                         ["-p", sim.path, "version"], ["version", "--port", sim.path],
                         ["version", "-p", sim.path, "--json"]):
                with self.subTest(args=args):
                    result = zelvo(*args)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertIn("ZELVO-SIM 1.0.0", result.stdout)
        self.assertEqual(zelvo("--port", "/dev/null", "--silent", "version").returncode, 2,
                         "fault modes belong to --simulate")

    def test_hex_dump_for_binary_or_when_asked(self):
        result = zelvo("--simulate", "--hex", "version")
        self.assertTrue(result.stdout.startswith("17 bytes\n0000  5A 45 4C 56"), result.stdout)
        with Simulator() as sim:
            result = zelvo("--port", sim.path, "send", "unknown")
            self.assertEqual(result.stdout, "ERR\n")

    def test_exit_statuses(self):
        cases = [
            (["--simulate", "--silent", "version"], 1, "no reply"),
            (["--simulate", "write", "12x4567", "1"], 2, "'x' is not a valid integer value"),
            (["--simulate", "write", "123", "1"], 2, "seven digits"),
            (["--simulate", "write", "1234567", "256"], 2, "byte"),
            (["--simulate", "write", "1234567", "0x0D", "0123456789"], 2, "end the frame early"),
            (["--simulate", "send", "--hex", "AZ"], 2, "hex"),
            (["--simulate", "frobnicate"], 2, "unknown command"),
            (["version"], 2, "either --port"),
            (["--port", "/dev/zelvo-no-such-device", "version"], 3, "No such file"),
            (["--port", "/dev/null", "version"], 3, "cannot open /dev/null: not a serial device"),
            (["--simulate", "send", "--hex", "aafaaa0d0aaafa010d0a"], 2, "one frame"),
            (["--simulate", "--long", "-1", "version"], 2, "not in range"),
            (["--simulate", "--delay", "99999999999", "version"], 2, "not in range"),
            (["--simulate", "--hangup-after", "-5", "version"], 2, "not in range"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                result = zelvo(*args)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stdout + result.stderr)
        too_long = subprocess.run([SIMULATOR, "--long", "99999999999"], capture_output=True,
                                  text=True, timeout=30)
        self.assertEqual(too_long.returncode, 2, "a fault value out of range is a usage error")

    def test_failures_of_every_kind_are_json_objects_with_json(self):
        cases = [
            (["--simulate", "--json", "write", "1234567", "5", "12a"], "refused",
             "'a' is not a valid integer value"),
            (["--simulate", "--json", "write", "123", "5"], "usage", "seven digits"),
            (["--simulate", "--json", "send", "--hex", "aa0d0abb"], "usage", "one frame"),
        ]
        for args, error, reason in cases:
            with self.subTest(args=args):
                result = zelvo(*args)
                self.assertEqual(result.returncode, 2)
                failure = json.loads(result.stdout.splitlines()[-1])
                self.assertEqual(failure["error"], error)
                self.assertIn(reason, failure["reason"])

    def test_the_parsers_refusals_take_the_tools_one_failure_path(self):
        cases = [
            (["--json", "frobnicate"], "unknown command frobnicate"),
            (["--json", "version", "extra"], "unexpected argument extra"),
            (["--json", "--no-such-option", "version"], "unknown option --no-such-option"),
            (["--hex", "--json", "version"], "--hex and --json cannot be given together"),
            (["--json"], "no command given"),
            (["--json", "--port"], "--port needs a value"),
            (["--json", "--simulate", "--delay", "soon", "version"], "bad value for --delay"),
            (["--json", "write", "1234567"], "wrong number of values"),
            (["--json", "timeline"], "missing trace"),
            (["--json", "--delay", "5", "version"], "the fault modes need --simulate"),
        ]
        for args, reason in cases:
            for json_mode in (True, False):
                words = args if json_mode else [a for a in args if a != "--json"]
                if words == ["--hex", "version"]:
                    continue  # without --json nothing is refused
                with self.subTest(args=words):
                    result = zelvo(*words)
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertTrue(result.stderr.startswith("zelvo: "), result.stderr)
                    self.assertIn(reason, result.stderr)
                    self.assertIn("(zelvo --help for usage)", result.stderr)
                    self.assertNotIn("Run with --help", result.stderr)
                    if json_mode:
                        lines = result.stdout.splitlines()
                        self.assertEqual(len(lines), 1, result.stdout)
                        failure = json.loads(lines[0])
                        self.assertEqual(failure["error"], "usage")
                        self.assertIn(reason, failure["reason"])
                    else:
                        self.assertEqual(result.stdout, "")

    def test_output_that_cannot_be_written_is_a_failure(self):
        if not os.path.exists("/dev/full") or not stat.S_ISCHR(os.stat("/dev/full").st_mode):
            self.skipTest("no /dev/full device here")
        with open("/dev/full", "w") as full:
            result = subprocess.run([ZELVO, "--simulate", "version"], stdout=full,
                                    stderr=subprocess.PIPE, text=True, timeout=60)
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot write the output: No space left on device", result.stderr)
        result = zelvo("--simulate", "--trace", "/dev/full", "version")
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot write the trace: No space left on device", result.stderr)

    def test_help_and_version(self):
        self.assertIn("session", zelvo("--help").stdout)
        self.assertEqual(zelvo("--version").stdout,
                         "zelvo %s\n" % os.environ["ZELVO_PROJECT_VERSION"])
        help_text = subprocess.run([SIMULATOR, "--help"], capture_output=True, text=True).stdout
        self.assertIn("--hangup-after N", help_text)


class SimulatorFaultModes(unittest.TestCase):
    def test_delay_trickle_and_pace_shape_the_reply(self):
        cases = [
            (["--delay", "300"], 0.38, 0.7),
            (["--trickle", "30"], 0.55, 1.0),  # 16 gaps of 30 ms, then the 100 ms window gap
            (["--pace"], 0.1, 0.4),  # 17 bytes at 9600 baud: ~18 ms
        ]
        for options, least, most in cases:
            with self.subTest(options=options):
                started = time.monotonic()
                result = zelvo("--simulate", *options, "version")
                took = time.monotonic() - started
                self.assertEqual(result.stdout, "ZELVO-SIM 1.0.0\n")
                self.assertGreater(took, least)
                self.assertLess(took, most + 1.0)

    def test_long_reply_spans_two_windows_unless_purged(self):
        for options, lengths in (([], [1024, 476]), (["--purge-first"], [1024, 0])):
            with self.subTest(options=options):
                result = zelvo("--simulate", "--long", "1500", "--json", *options, "session",
                               stdin="version\nread\n")
                self.assertEqual([json.loads(line)["length"] for line in result.stdout.splitlines()],
                                 lengths)

    def test_hangup_after_ends_the_device(self):
        # Reached by a link, as the pseudo-terminal's own number is free for another process's
        # once the device has gone: the link goes first, so the name leads nowhere after.
        with tempfile.TemporaryDirectory() as folder:
            link = os.path.join(folder, "device")
            with Simulator("--hangup-after", "1", "--link", link) as sim:
                self.assertEqual(zelvo("--port", link, "version").returncode, 0)
                sim.process.wait(timeout=5)
                self.assertEqual(sim.process.returncode, 0)
                self.assertFalse(os.path.lexists(link))
                self.assertEqual(zelvo("--port", link, "version").returncode, 3)

    def test_device_gone_is_told_apart_from_silence(self):
        session = "version\nwrite 12x4567 1\nversion\nsend AT\n"
        result = zelvo("--simulate", "--hangup-after", "1", "session", stdin=session)
        self.assertEqual(result.returncode, 4, result.stderr)
        self.assertIn("ZELVO-SIM 1.0.0", result.stdout)
        self.assertEqual(len(re.findall(r"the device went away during a (write|read): "
                                        r"Input/output error", result.stderr)), 2, result.stderr)
        self.assertEqual(result.stderr.count("is not a valid integer value"), 1,
                         "a failed send must not repeat an earlier refusal: " + result.stderr)
        self.assertNotIn("no reply within", result.stdout)

    def test_a_device_gone_is_told_once_in_one_text(self):
        # The JSON object and the line on stderr give the library's one reason, also on the
        # calls after the one that found the device gone (an earlier refusal is not repeated).
        session = "version\nwrite 12x4567 1\nversion\n"
        result = zelvo("--json", "--simulate", "--hangup-after", "1", "session", stdin=session)
        self.assertEqual(result.returncode, 4, result.stderr)
        gone = [json.loads(line) for line in result.stdout.splitlines()
                if json.loads(line).get("error") == "device gone"]
        self.assertEqual(len(gone), 1, result.stdout)
        reason = gone[0]["reason"]
        self.assertRegex(reason, r"^the device went away during a (write|read): ")
        told = [line for line in result.stderr.splitlines() if "went away" in line]
        self.assertEqual(told, ["zelvo: " + reason], result.stderr)

    def test_simulator_serves_an_existing_line(self):
        # A pseudo-terminal made here stands in for a virtual machine's serial port: the
        # simulator plays the device on its slave side, this test is the host on the master.
        master, slave = os.openpty()
        try:
            with Simulator("--serve", os.ttyname(slave)) as sim:
                self.assertEqual(sim.path, os.ttyname(slave))
                os.write(master, b"\xaa\xfa\xaa\r\n")
                reply = b""
                deadline = time.monotonic() + 5
                while not reply.endswith(b"\r\n") and time.monotonic() < deadline:
                    ready, _, _ = select.select([master], [], [], 0.5)
                    if ready:
                        reply += os.read(master, 64)
                self.assertEqual(reply, b"ZELVO-SIM 1.0.0\r\n")
        finally:
            os.close(master)
            os.close(slave)

    def test_trace_shows_every_transfer_on_a_real_port(self):
        with Simulator() as sim:
            result = zelvo("--port", sim.path, "--trace", "write", "1234567", "0x05", "890")
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertRegex(result.stderr, r"\[\s*\d+\.\d{6}\] host -> device  AA FA 03 01 02 "
                                            r"03 04 05 06 07 05 03 08 09 00 0D 0A\n")
            self.assertRegex(result.stderr, r"\] device -> host  4F 4B 0D 0A\n")
            trace_file = os.path.join(tempfile.mkdtemp(), "trace.txt")
            session = "version\nsend --hex AA FA 01\nwrite 12x4567 1\n"
            result = zelvo("--port", sim.path, "session", "--trace", trace_file, stdin=session)
            with open(trace_file) as trace:
                everything = trace.read().splitlines()
            self.assertEqual(everything[:2], ["# zelvo trace 2", "# platform linux"])
            lines = [line for line in everything if " -> " in line]
            # Each window is there too, once: two exchanges, two windows, each ended by a gap.
            self.assertEqual([line.split("] ", 1)[1] for line in everything
                              if "window " in line][::2], ["window start"] * 2)
            self.assertEqual(len([line for line in everything if "window end gap " in line]), 2)
            self.assertEqual([line.split("]", 1)[1].split("  ")[0].strip() for line in lines],
                             ["host -> device", "device -> host"] * 2,
                             "a refused write puts nothing on the line: " + repr(lines))
            self.assertTrue(lines[2].endswith("host -> device  AA FA 01 0D 0A"), lines[2])
            self.assertEqual(result.stderr.count("host -> device"), 0, "the trace went to FILE")

    def test_trace_shows_no_frame_after_the_device_went_away(self):
        with Simulator("--hangup-after", "1") as sim:
            session = "version\nsettings\nsettings\n"
            result = zelvo("--port", sim.path, "--trace", "session", stdin=session)
        sent = [line for line in result.stderr.splitlines() if "host -> device" in line]
        # The first frame went out and was answered; the second went out as the device hung up,
        # or found it gone; the third found it gone and was never written.
        self.assertGreaterEqual(len(sent), 1, result.stderr)
        self.assertLessEqual(len(sent), 2, "frames traced that never went out:\n" + result.stderr)
        self.assertEqual(result.stderr.count("the device went away"), 2, result.stderr)

    def test_ports_lists_this_machines_serial_ports(self):
        # Only reads /sys; nothing is opened. What the list holds depends on the machine (the
        # guest stage checks a UART and a USB adapter): here, its shape.
        text = zelvo("ports")
        self.assertEqual(text.returncode, 0, text.stderr)
        listed = json.loads(zelvo("--json", "ports").stdout)
        self.assertEqual([p["name"] for p in listed],
                         [line.split()[0] for line in text.stdout.splitlines() if
                          line.startswith("/dev/")])
        for port in listed:
            self.assertTrue(port["name"].startswith("/dev/tty"), port)
            self.assertNotRegex(port["name"], r"^/dev/tty\d+$", "a virtual console")

    def test_find_asks_every_candidate_at_once(self):
        with Simulator() as answering, Simulator("--silent") as silent, \
                Simulator() as held:
            holder = subprocess.Popen([ZELVO, "--port", held.path, "session"],
                                      stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
            try:
                time.sleep(0.3)
                started = time.monotonic()
                result = zelvo("--json", "find", answering.path, silent.path, held.path,
                               "/dev/zelvo-no-such-device")
                took = time.monotonic() - started
            finally:
                holder.communicate(b"", timeout=10)
            self.assertEqual(result.returncode, 0, result.stderr)
            found = {r["port"]: r for r in map(json.loads, result.stdout.splitlines())}
            self.assertEqual(found[answering.path]["reply"], "ZELVO-SIM 1.0.0")
            self.assertFalse(found[silent.path]["answered"])
            self.assertIn("busy", found[held.path]["reply"])
            self.assertEqual(found["/dev/zelvo-no-such-device"]["errno"], 2)
            self.assertLess(took, 2 * 1.324, "the candidates are asked at once, not in turn")
            none = zelvo("find", silent.path)
            self.assertEqual(none.returncode, 1)

    def test_find_asks_only_the_ports_named(self):
        with Simulator() as sim:
            bare = zelvo("find")
            self.assertEqual(bare.returncode, 2)
            self.assertIn("give --all", bare.stderr)
            self.assertEqual(bare.stdout, "")
            for args in (["-p", sim.path, "find"], ["find", sim.path, sim.path],
                         ["find", "--candidates", sim.path, "-p", sim.path]):
                with self.subTest(args=args):
                    result = zelvo(*args)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    # Each port once: a second probe of the same port is no "other program".
                    self.assertEqual(result.stdout, "%s: ZELVO-SIM 1.0.0\n" % sim.path)

    def test_completion_offers_what_help_lists_where_it_applies(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                              "zelvo", "zelvo.bash-completion")

        def complete(*words):
            words = list(words)
            shell = ('source "$1"; shift; COMP_WORDS=(zelvo "$@"); COMP_CWORD=$#; _zelvo; '
                     'printf "%s\\n" "${COMPREPLY[@]}"')
            env = dict(os.environ, PATH=os.path.dirname(ZELVO) + os.pathsep + os.environ["PATH"])
            result = subprocess.run(["bash", "-c", shell, "bash", script, *words],
                                    capture_output=True, text=True, env=env, timeout=30)
            return sorted(set(result.stdout.split()))

        cases = [
            (("--tr",), ["--trace"]),
            (("--simulate", "--tr"), ["--trace", "--trickle"]),
            (("--json", "ver"), ["version"]),
            (("find", "--"), ["--all", "--candidates", "--help", "--hex", "--json", "--port",
                              "--purge-first", "--simulate", "--trace", "--version"]),
            (("send", "--h"), ["--help", "--hex"]),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                self.assertEqual(complete(*words), expected)
        self.assertNotIn("version", complete("find", ""), "find takes ports, not commands")
        # The commands offered are the command table's, as zelvo --help lists them.
        table = re.findall(r"^  ([a-z]+) ", zelvo("--help").stdout.split("Subcommands:")[1], re.M)
        self.assertEqual(complete(""), sorted(table))
        # Every option zelvo --help and zelvo find --help name is offered where it applies,
        # the fault modes after --simulate.
        helped = set(re.findall(r"(--[a-z][a-z-]*)", zelvo("--help").stdout + zelvo(
            "find", "--help").stdout))
        offered = set(complete("--simulate", "find", "--"))
        self.assertEqual(helped - offered, set())

    def test_find_all_never_opens_the_console(self):
        if os.geteuid() != 0 or not shutil.which("strace") or not shutil.which("unshare"):
            self.skipTest("needs root, strace and unshare")
        try:
            with open("/sys/class/tty/console/active") as active:
                consoles = ["/dev/" + name for name in active.read().split()]
        except OSError:
            consoles = []
        with tempfile.TemporaryDirectory() as work:
            log = os.path.join(work, "opens")
            # The machine's serial devices are /dev/null in this mount namespace, so even a
            # wrong open could not reach them; strace shows which paths were opened.
            script = ('for d in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM*; do '
                      '[ -e "$d" ] && mount --bind /dev/null "$d"; done; '
                      'exec strace -f -qq -e trace=openat,open -o "$1" "$2" --json find --all')
            # LeakSanitizer cannot run under ptrace: in a sanitizer build it stays out of this.
            env = dict(os.environ)
            env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"),
                                                         "detect_leaks=0"]))
            result = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c",
                                     script, "sh", log, ZELVO],
                                    capture_output=True, text=True, timeout=60, env=env)
            self.assertIn(result.returncode, (0, 1), result.stderr)
            with open(log) as f:
                opened = f.read()
        for console in consoles:
            self.assertNotIn('"%s"' % console, opened, "find --all opened the console")
            self.assertNotIn('"%s"' % console, result.stdout)

    def test_a_stop_signal_ends_the_window_closes_the_port_and_exits_128_plus_it(self):
        # Ctrl-C (SIGINT) and a service's stop (SIGTERM) during a silent device's window: the
        # tool ends at once, with one failure object under --json and nothing else, and the
        # port is free for the next opener.
        with Simulator("--silent") as sim:
            for signal_number, status in ((2, 130), (15, 143)):
                for mode in ("--json", None):
                    with self.subTest(signal=signal_number, mode=mode):
                        args = [ZELVO, "--port", sim.path] + ([mode] if mode else []) + ["version"]
                        # ThreadSanitizer's runtime sleeps a second at exit unless told not
                        # to: that second is its own, not the tool's.
                        env = dict(os.environ, TSAN_OPTIONS=":".join(filter(None, [
                            os.environ.get("TSAN_OPTIONS"), "atexit_sleep_ms=0"])))
                        tool = subprocess.Popen(args, stdout=subprocess.PIPE, env=env,
                                                stderr=subprocess.PIPE, text=True)
                        time.sleep(0.3)  # inside the window
                        sent = time.monotonic()
                        tool.send_signal(signal_number)
                        out, err = tool.communicate(timeout=10)
                        took_ms = (time.monotonic() - sent) * 1000
                        self.assertEqual(tool.returncode, status, err)
                        self.assertLess(took_ms, late_tolerance_ms(200), "the window ran on")
                        name = "SIGINT" if signal_number == 2 else "SIGTERM"
                        self.assertEqual(err, "zelvo: interrupted by %s\n" % name)
                        if mode:
                            self.assertEqual(json.loads(out), {"error": "interrupted", "errno": 0,
                                                               "reason": "interrupted by " + name})
                        else:
                            self.assertEqual(out, "")
                        lock = "/var/lock/LCK.." + sim.path[len("/dev/"):].replace("/", "_")
                        self.assertFalse(os.path.lexists(lock), "the port's lock outlived it")
                        again = zelvo("--port", sim.path, "--json", "read")
                        self.assertEqual(again.returncode, 1, again.stderr)  # opened; silent

    def test_open_failures_say_what_to_do(self):
        missing = zelvo("--json", "--port", "/dev/zelvo-no-such-device", "version")
        self.assertEqual(missing.returncode, 3)
        # The library's reason says what to do, once: no second copy below it.
        self.assertIn("this machine's serial ports: ", missing.stderr)
        self.assertEqual(len(missing.stderr.splitlines()), 1, missing.stderr)
        failure = json.loads(missing.stdout)
        self.assertEqual((failure["error"], failure["errno"]), ("cannot open", 2))
        self.assertIn("No such file", failure["reason"])
        with Simulator() as sim:
            holder = subprocess.Popen([ZELVO, "--port", sim.path, "session"],
                                      stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
            try:
                time.sleep(0.3)
                busy = zelvo("--port", sim.path, "version")
            finally:
                holder.communicate(b"", timeout=10)
            self.assertEqual(busy.returncode, 3)
            self.assertEqual(busy.stderr, "zelvo: cannot open %s: in use by pid %d (zelvo)\n"
                             % (sim.path, holder.pid))
            if os.geteuid() == 0 and shutil.which("setpriv"):
                # An unprivileged user, as most people run it: the device is root's.
                os.chmod(sim.path, 0o600)
                denied = run_as_nobody(ZELVO, "--port", sim.path, "version")
                self.assertEqual(denied.returncode, 3)
                self.assertIn("Permission denied", denied.stderr)
                self.assertEqual(len(denied.stderr.splitlines()), 1, denied.stderr)
                # Which advice depends on the group that owns pseudo-terminals here.
                self.assertRegex(denied.stderr, r"only root may open it; a udev rule|"
                                                r"belongs to the group \w+ \(mode 0600\); add "
                                                r"the user to it: sudo usermod -aG \w+ USER")
                # Owned by root:root and named by a link: the udev rule names the kernel's
                # device, which is what KERNEL== matches, never the link.
                os.chown(sim.path, 0, 0)
                link = "/tmp/zelvo-cli-udev-%d" % os.getpid()
                os.symlink(sim.path, link)
                try:
                    denied = run_as_nobody(ZELVO, "--port", link, "version")
                finally:
                    os.remove(link)
                self.assertIn('KERNEL=="%s"' % os.path.basename(os.path.realpath(sim.path)),
                              denied.stderr)
                self.assertNotIn("zelvo-cli-udev", denied.stderr.split("KERNEL==")[-1])

    def test_a_network_servers_refusal_is_told_once_with_its_exit_status(self):
        # A server that says why it refuses the port and hangs up, as ser2net does for a busy
        # port: the open fails (3) with the server's words, once on stderr, and as JSON.
        listener = socket.create_server(("127.0.0.1", 0))
        port = listener.getsockname()[1]

        def refuse():
            for _ in range(2):
                client, _ = listener.accept()
                client.sendall(b"\xff\xfd\x2cPort already in use\r\n")
                client.close()

        server = threading.Thread(target=refuse, daemon=True)
        server.start()
        name = "rfc2217://127.0.0.1:%d" % port
        reason = "cannot open %s: the server refused the port: Port already in use" % name
        try:
            text = zelvo("--port", name, "version")
            as_json = zelvo("--json", "--port", name, "version")
        finally:
            server.join(timeout=10)
            listener.close()
        self.assertEqual(text.returncode, 3)
        self.assertEqual(text.stderr, "zelvo: %s\n" % reason)
        self.assertEqual(as_json.returncode, 3)
        failure = json.loads(as_json.stdout)
        self.assertEqual((failure["errno"], failure["reason"]), (errno.EBUSY, reason))

    def test_log_shows_both_directions_with_times(self):
        with Simulator("--log") as sim:
            zelvo("--port", sim.path, "settings")
            log = sim.stop()
        self.assertRegex(log, r"\[\s*\d+\.\d{6}\] host -> device  AA FA 01 0D 0A")
        self.assertRegex(log, r"\] device -> host  53 45 54")

    def test_link_points_at_the_device(self):
        link = "/tmp/zelvo-cli-test-%d" % os.getpid()
        with Simulator("--link", link):
            self.assertEqual(zelvo("--port", link, "version").stdout, "ZELVO-SIM 1.0.0\n")
        self.assertFalse(os.path.lexists(link))


if __name__ == "__main__":
    unittest.main()
