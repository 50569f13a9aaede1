"""Reads a zelvo --trace file back as exchanges."""

import re


def read_trace(path):
    """A zelvo --trace file as exchanges: each frame with the chunks after it, their offsets
    from the frame in ms."""
    exchanges = []
    with open(path) as trace:
        lines = trace.readlines()
    for line in lines:
        match = re.match(r"\[\s*([\d.]+)\] (host -> device|device -> host)  (.*)$", line)
        if not match:
            continue
        at, direction, data = float(match.group(1)) * 1000, match.group(2), match.group(3)
        if direction == "host -> device":
            exchanges.append({"frame": data, "at": at, "chunks": []})
        elif exchanges:
            exchanges[-1]["chunks"].append((at - exchanges[-1]["at"], data))
    return exchanges
