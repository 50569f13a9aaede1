#!/usr/bin/python3
"""How large a trace `zelvo timeline` draws well: for traces of N transfers of up to 32 bytes (a
typical session: a 5-byte frame, then a reply in one to three runs, each exchange one window),
the page's size and the time headless Chromium takes to load and lay it out (the page records
its own time in data-rendered-ms; median of the runs), with 100,000 transfers for the growth.

    /usr/bin/python3 bench/timeline.py [--build DIR] [--sizes N,...] [--runs K]

Nothing here asserts a timing."""

import argparse
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "tools"))

from test_timeline import CHROMIUM, chromium_dom  # noqa: E402


def typical_trace(path, transfers, seed=1):
    """A version-2 trace of about `transfers` transfers, as a session of exchanges writes it."""
    rng = random.Random(seed)
    t, written = 0.0, 0
    with open(path, "w") as out:
        out.write("# zelvo trace 2\n# platform linux\n")
        while written < transfers:
            t += rng.uniform(0.05, 0.5)
            frame = [0xAA, 0xFA, rng.choice([0xAA, 0x01, 0x02]), 0x0D, 0x0A]
            out.write("[%13.6f] host -> device  %s\n" % (t, " ".join("%02X" % b for b in frame)))
            out.write("[%13.6f] window start\n" % (t + 0.00002))
            written += 1
            runs = rng.randint(1, 3)
            reply = 0
            for _ in range(min(runs, transfers - written)):
                t += rng.uniform(0.002, 0.03)
                n = rng.randint(1, 32)
                reply += n
                data = bytes(rng.randrange(0x20, 0x7F) for _ in range(n))
                out.write("[%13.6f] device -> host  %s\n" % (t, " ".join("%02X" % b for b in data)))
                written += 1
            t += 0.1
            out.write("[%13.6f] window end gap %d\n" % (t, reply))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "out", "linux"))
    parser.add_argument("--sizes", default="10000,100000")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    if not CHROMIUM:
        print("no chromium here: nothing to measure")
        return 1
    zelvo = os.path.join(args.build, "tools", "zelvo")
    work = tempfile.mkdtemp(prefix="zelvo-timeline-bench-")
    try:
        print("| transfers | page MB | zelvo timeline s | Chromium load and layout ms median "
              "(min-max) |\n|---|---|---|---|")
        for size in (int(s) for s in args.sizes.split(",")):
            trace = os.path.join(work, "typical-%d.trace" % size)
            typical_trace(trace, size)
            page = trace + ".html"
            started = time.monotonic()
            subprocess.run([zelvo, "timeline", trace], check=True, capture_output=True)
            drawn = time.monotonic() - started
            times = []
            for _ in range(args.runs):
                dom = chromium_dom(page)
                times.append(float(re.search(r'data-rendered-ms="([\d.]+)"', dom).group(1)))
            print("| %d | %.2f | %.2f | %.0f (%.0f-%.0f) |" % (
                size, os.path.getsize(page) / 1e6, drawn, statistics.median(times), min(times),
                max(times)))
            sys.stdout.flush()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
