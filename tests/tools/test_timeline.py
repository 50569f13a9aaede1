"""zelvo timeline: traces of real sessions drawn as pages, checked in a real browser (headless
Chromium): what the page shows after it has run, one for one against the trace."""

import html.parser
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from sim_process import SIMULATOR  # noqa: E402

ZELVO = os.environ.get("ZELVO_CLI", "zelvo")
CHROMIUM = os.environ.get("ZELVO_CHROMIUM") or shutil.which("chromium") or \
    shutil.which("chromium-browser")
TRANSFER = re.compile(r"\[\s*([\d.]+)\] (host -> device|device -> host)  (.*)$")
WINDOW_END = re.compile(r"\[\s*([\d.]+)\] window end (\S+) (\d+)$")
BYTE_MS = 10 * 1000 / 9600


def chromium_dom(page):
    """The page's DOM once it has loaded and run, as headless Chromium serialises it."""
    profile = tempfile.mkdtemp(prefix="zelvo-chromium-")
    try:
        command = [CHROMIUM, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update",
                   "--disable-sync", "--user-data-dir=" + profile, "--dump-dom",
                   "file://" + os.path.abspath(page)]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            command.insert(1, "--no-sandbox")  # Chromium refuses to run as root otherwise
        result = subprocess.run(command, capture_output=True, text=True, timeout=120)
        if result.returncode != 0:
            raise RuntimeError("chromium failed: " + result.stderr[-2000:])
        return result.stdout
    finally:
        shutil.rmtree(profile, ignore_errors=True)


class Dom(html.parser.HTMLParser):
    """The elements the checks read: each rect with its class, attributes and title text."""

    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.rects, self.tags, self.body, self._title = [], [], {}, None
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        attributes = dict(attrs)
        self.tags.append(tag)
        if tag == "rect":
            self.rects.append({**attributes, "class": attributes.get("class", "").split(),
                               "title": ""})
        elif tag == "title" and self.rects and self.tags[-2:-1] == ["rect"]:
            self._title = self.rects[-1]
        elif tag == "body":
            self.body = attributes

    def handle_endtag(self, tag):
        if tag == "title":
            self._title = None

    def handle_data(self, data):
        if self._title is not None:
            self._title["title"] += data

    def of(self, kind):
        return [r for r in self.rects if kind in r["class"]]


def record(tmp, name, modes, words=("version",), stdin=None):
    """A trace of a real session against the simulator, played with the fault modes given."""
    path = os.path.join(tmp, name + ".trace")
    result = subprocess.run([ZELVO, "--simulate", *modes, "--trace", path, *words], input=stdin,
                            capture_output=True, text=True, timeout=60)
    if not os.path.exists(path):
        raise RuntimeError("no trace: " + result.stderr)
    return path


def expected_gaps(lines):
    marks = []
    for line in lines:
        m = TRANSFER.match(line)
        if m:
            end = float(m.group(1)) * 1000
            marks.append((end - len(m.group(3).split()) * BYTE_MS, end))
    gaps, last_end = [], None
    for start, end in marks:
        if last_end is not None and start - last_end >= 100:
            gaps.append(start - last_end)
        last_end = end if last_end is None else max(last_end, end)
    return gaps


@unittest.skipUnless(CHROMIUM, "no chromium here")
class TimelineInABrowser(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zelvo-timeline-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def draw(self, trace, *options):
        result = subprocess.run([ZELVO, "timeline", trace, *options], capture_output=True,
                                text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        page = result.stdout.strip()
        self.assertEqual(page, trace + ".html" if not options else page)
        with open(page, encoding="utf-8") as f:
            text = f.read()
        # Self-contained: nothing is fetched, from the network or from a file beside it.
        self.assertNotRegex(text, r"(src|href)\s*=|@import|url\(|https?://(?!www\.w3\.org/2000/svg)")
        return page, Dom(chromium_dom(page))

    def test_every_transfer_window_and_gap_of_a_real_session_is_drawn(self):
        sessions = {
            "trickle": record(self.tmp, "trickle", ["--trickle", "20"]),
            "silent": record(self.tmp, "silent", ["--silent"]),
            "paced": record(self.tmp, "paced", ["--pace"], ["session"],
                            stdin="version\nsettings\nwrite 1234567 5 890\nversion\n"),
        }
        for name, trace in sessions.items():
            with self.subTest(session=name):
                with open(trace) as f:
                    lines = f.read().splitlines()
                self.assertEqual(lines[:2], ["# zelvo trace 2", "# platform linux"])
                page, dom = self.draw(trace)
                transfers = [TRANSFER.match(line) for line in lines if TRANSFER.match(line)]
                marks = dom.of("m")
                self.assertEqual(len(marks), len(transfers), "a mark for each transfer")
                for mark, transfer in zip(marks, transfers):
                    seconds, direction, data = transfer.groups()
                    title = mark["title"]
                    self.assertTrue(title.startswith("%s s %s, %d bytes" % (
                        seconds, direction.replace("->", "\u2192"), len(data.split()))), title)
                    self.assertIn("hex: " + data, title)
                    self.assertEqual("h" in mark["class"], direction == "host -> device")
                    # Its width is its time on the line, ending at its stamp.
                    self.assertAlmostEqual(float(mark["width"]), len(data.split()) * BYTE_MS,
                                           places=2)
                ends = [WINDOW_END.match(line) for line in lines if WINDOW_END.match(line)]
                bands = dom.of("w")
                self.assertEqual([b["data-reason"] for b in bands], [e.group(2) for e in ends])
                for band, end in zip(bands, ends):
                    self.assertIn("%s bytes" % end.group(3), band["title"])
                gaps = expected_gaps(lines)
                drawn = dom.of("g")
                self.assertEqual(len(drawn), len(gaps), "each gap of 100 ms or more")
                for gap, ms in zip(drawn, gaps):
                    self.assertAlmostEqual(float(gap["data-ms"]), ms, places=2)
                self.assertIn("data-rendered-ms", dom.body)
        # What each session shows: a silent window ends at the total, a trickle at a gap.
        self.assertEqual([b["data-reason"] for b in self.draw(sessions["silent"])[1].of("w")],
                         ["timeout"])
        self.assertEqual([b["data-reason"] for b in self.draw(sessions["trickle"])[1].of("w")],
                         ["gap"])

    def test_bytes_that_look_like_markup_are_text(self):
        hostile = os.path.join(self.tmp, "hostile.trace")
        payload = b"<script>document.title='owned'</script>\r\n"
        reply = b"</svg><b id=\"x\">&amp;\x00\xff\r\n"
        with open(hostile, "w") as f:
            f.write("# zelvo trace 2\n# platform linux\n")
            f.write("[    0.100000] host -> device  %s\n" % " ".join("%02X" % b for b in payload))
            f.write("[    0.100010] window start\n")
            f.write("[    0.150000] device -> host  %s\n" % " ".join("%02X" % b for b in reply))
            f.write("[    0.250000] window end gap %d\n" % len(reply))
        _, dom = self.draw(hostile)
        self.assertEqual(dom.tags.count("script"), 1, "only the page's own script")
        self.assertNotIn("b", dom.tags)
        marks = dom.of("m")
        self.assertIn("text: <script>document.title='owned'</script>\\r\\n", marks[0]["title"])
        self.assertIn("text: </svg><b id=\"x\">&amp;\\x00\\xFF\\r\\n", marks[1]["title"])

    def test_refused_input_names_the_line_and_writes_no_page(self):
        cases = {
            "empty": ("", "is empty"),
            "cut off": ("# zelvo trace 2\n# platform linux\n[    0.100000] host -> dev",
                        "line 3: cut off"),
            "not a trace": ("GET / HTTP/1.1\nHost: x\n", "line 1: not a line of a zelvo trace"),
            "a later format": ("# zelvo trace 3\n[    0.1] something new\n",
                               "line 1: \"# zelvo trace 3\": a trace format this zelvo does not "
                               "know (a later zelvo wrote it)"),
            "bad hex": ("[    0.100000] host -> device  AA ZZ\n", "line 1: not a line"),
            "time going back": ("[    0.200000] host -> device  AA\n[    0.100000] device -> host"
                                "  BB\n", "line 2: its time goes back"),
        }
        for name, (text, reason) in cases.items():
            with self.subTest(case=name):
                trace = os.path.join(self.tmp, name.replace(" ", "-") + ".trace")
                with open(trace, "w") as f:
                    f.write(text)
                result = subprocess.run([ZELVO, "timeline", trace], capture_output=True,
                                        text=True, timeout=60)
                self.assertEqual(result.returncode, 2)
                self.assertIn(reason, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertFalse(os.path.exists(trace + ".html"))
                self.assertFalse(os.path.exists(trace + ".html.partial"))

    def test_a_first_format_trace_is_drawn_and_replayed_as_far_as_it_goes(self):
        trace = record(self.tmp, "chunks", ["--trickle", "5"])
        with open(trace) as f:
            lines = f.read().splitlines()
        old = os.path.join(self.tmp, "old.trace")
        with open(old, "w") as f:
            f.write("".join(line + "\n" for line in lines if TRANSFER.match(line)))
        _, dom = self.draw(old)
        self.assertEqual(len(dom.of("m")), sum(1 for line in lines if TRANSFER.match(line)))
        self.assertEqual(dom.of("w"), [], "no windows: the first format has none")
        for recorded in (trace, old):
            with self.subTest(trace=os.path.basename(recorded)):
                device = subprocess.Popen([SIMULATOR, "--replay", recorded],
                                          stdout=subprocess.PIPE, text=True)
                try:
                    path = device.stdout.readline().strip()
                    replayed = subprocess.run([ZELVO, "--port", path, "version"],
                                              capture_output=True, text=True, timeout=60)
                finally:
                    device.terminate()
                    device.communicate(timeout=10)
                self.assertEqual(replayed.stdout, "ZELVO-SIM 1.0.0\n")

    def test_a_trace_too_large_for_one_page_asks_for_a_range(self):
        big = os.path.join(self.tmp, "big.trace")
        with open(big, "w") as f:
            f.write("# zelvo trace 2\n# platform linux\n")
            for i in range(200001):
                f.write("[%13.6f] host -> device  41 0D 0A\n" % (i * 0.01))
        result = subprocess.run([ZELVO, "timeline", big], capture_output=True, text=True,
                                timeout=120)
        self.assertEqual(result.returncode, 2)
        self.assertIn("holds 200001 transfers, more than one page draws well (200000): draw a "
                      "part of its 2000 s with --from and --to", result.stderr)
        self.assertFalse(os.path.exists(big + ".html"))
        part = os.path.join(self.tmp, "part.html")
        result = subprocess.run([ZELVO, "timeline", big, "-o", part, "--from", "10", "--to",
                                 "20"], capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(Dom(chromium_dom(part)).of("m")), 1001)


if __name__ == "__main__":
    unittest.main()
