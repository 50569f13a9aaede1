"""The trace the guest recorded from a real USB adapter, replayed: zelvo-sim --replay plays
the device it shows, the host's zelvo runs the same session against it, and the replies, the
windows and the chunks' offsets must match the guest's. Prints "ok ..." or "FAIL ..." lines.
    replay_check.py GUEST_TRACE GUEST_SESSION_JSON SESSION_INPUT ZELVO ZELVO_SIM"""

import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from trace_file import read_trace  # noqa: E402


def check(name, ok, detail=""):
    print("%s %s: %s" % ("ok" if ok else "FAIL", name, detail))
    return ok


def main():
    guest_trace, guest_session, session_input, zelvo, simulator = sys.argv[1:6]
    try:
        with open(guest_session) as lines:
            recorded_replies = [json.loads(line) for line in lines if line.strip()]
        recorded = read_trace(guest_trace)
    except OSError as error:
        check("a trace recorded in the guest", False, str(error))
        return 1
    with open(session_input) as text:
        commands = text.read()
    chunked = [e for e in recorded if len(e["chunks"]) > 1]
    check("a trace recorded in the guest from adapter A",
          len(recorded) == len(commands.split("\n")) - 1 and chunked,
          "%d frames, %d replies in more than one chunk" % (len(recorded), len(chunked)))

    with tempfile.TemporaryDirectory() as folder:
        replayed_trace = os.path.join(folder, "replayed.trace")
        device = subprocess.Popen([simulator, "--replay", guest_trace], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True)
        try:
            port = device.stdout.readline().strip()
            result = subprocess.run([zelvo, "-p", port, "--trace", replayed_trace, "--json",
                                     "session"], input=commands, capture_output=True, text=True,
                                    timeout=60)
        finally:
            device.terminate()
            device.communicate(timeout=10)
        replies = [json.loads(line) for line in result.stdout.splitlines()]
        replayed = read_trace(replayed_trace)

    same_bytes = [r["hex"] for r in replies] == [r["hex"] for r in recorded_replies]
    check("the replay gives the guest's replies byte for byte", same_bytes and replies,
          " ".join(r["command"] for r in replies))
    windows = [(round(a["ms"]), round(b["ms"])) for a, b in zip(recorded_replies, replies)]
    # The guest's clock runs under emulation: the windows agree within a tolerance.
    check("the replayed windows end as the guest's did",
          len(windows) == len(recorded_replies) and all(abs(a - b) < 40 for a, b in windows),
          "guest/replay ms: " + ", ".join("%d/%d" % w for w in windows))
    offsets = [(e["chunks"][-1][0], n["chunks"][-1][0]) for e, n in zip(recorded, replayed)
               if e["chunks"] and n["chunks"]]
    check("the last chunk of each reply at its recorded offset",
          len(offsets) == len(recorded) and all(abs(a - b) < 15 for a, b in offsets),
          "guest/replay ms: " + ", ".join("%.1f/%.1f" % o for o in offsets))
    return 0


if __name__ == "__main__":
    sys.exit(main())
