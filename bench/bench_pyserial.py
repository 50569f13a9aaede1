"""The benchmark's pyserial clients.
    bench_pyserial.py PORT N config|window|urlwindow [--drain]
    bench_pyserial.py PORT N open
config: Serial(timeout=1.324, inter_byte_timeout=0.1) and read(1024), as a user would set it up
(PORT may be an rfc2217:// or socket:// URL): a total timeout, no gap after the latest byte.
window: the window itself written in Python over a non-blocking port with select().
urlwindow: the same window from read() with the time left as its timeout, for URLs (which have
no descriptor to select on).
One CSV line per exchange: start_ns,end_ns,cpu_ns,bytes,wakes (voluntary context switches).
open: one line per open and close, in microseconds."""

import resource
import select
import sys
import time

import serial

FRAME = b"\xaa\xfa\xaa\r\n"


def window(read_within):
    """One window: ends at 1024 bytes, 100 ms after the latest byte, or 1.324 s after it began.
    read_within(seconds, room) returns up to room bytes that came within that time, b"" when
    none did."""
    end_total = time.monotonic() + 1.324
    deadline = end_total
    data = bytearray()
    while len(data) < 1024:
        left = deadline - time.monotonic()
        if left <= 0:
            break
        chunk = read_within(left, 1024 - len(data))
        if not chunk:
            break
        data += chunk
        deadline = min(end_total, time.monotonic() + 0.1)
    return bytes(data)


def select_read(port):
    """A local port's reads: select() on its descriptor, then what is there (timeout 0)."""
    fd = port.fileno()

    def read_within(left, room):
        ready, _, _ = select.select([fd], [], [], left)
        return port.read(room) if ready else b""
    return read_within


def url_read(port):
    """A URL port's reads (no descriptor to wait on): one byte with the time left as the
    timeout, then what else has arrived."""
    def read_within(left, room):
        port.timeout = left
        first = port.read(1)
        if not first:
            return b""
        port.timeout = 0
        return first + port.read(min(port.in_waiting, room - 1))
    return read_within


def opens(name, count):
    out = []
    for _ in range(count):
        t0 = time.monotonic_ns()
        port = serial.Serial(name, 9600, xonxoff=False, rtscts=False, dsrdtr=False,
                             exclusive=True)
        port.close()
        out.append("%.1f" % ((time.monotonic_ns() - t0) / 1e3))
    print("\n".join(out))


def main():
    name, count, variant = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    if variant == "open":
        opens(name, count)
        return
    drain = "--drain" in sys.argv
    # serial_for_url takes device paths as they are, and rfc2217:// and socket:// URLs.
    port = serial.serial_for_url(name, do_not_open=True)
    port.baudrate = 9600
    port.bytesize, port.parity, port.stopbits = 8, serial.PARITY_NONE, 1
    port.xonxoff = port.rtscts = port.dsrdtr = False
    port.dtr = port.rts = False
    if variant == "config":
        port.timeout, port.inter_byte_timeout = 1.324, 0.1
        read = lambda: port.read(1024)
    elif variant == "window":
        port.timeout = 0
    port.open()
    if variant != "config":  # select_read needs the open port's descriptor
        read_within = url_read(port) if variant == "urlwindow" else select_read(port)
        read = lambda: window(read_within)
    out = []
    for _ in range(count):
        wakes0 = resource.getrusage(resource.RUSAGE_SELF).ru_nvcsw
        cpu0 = time.process_time_ns()
        t0 = time.monotonic_ns()
        port.write(FRAME)
        reply = read()
        t1 = time.monotonic_ns()
        cpu1 = time.process_time_ns()
        wakes1 = resource.getrusage(resource.RUSAGE_SELF).ru_nvcsw
        out.append("%d,%d,%d,%d,%d" % (t0, t1, cpu1 - cpu0, len(reply), wakes1 - wakes0))
        if drain:
            read()
    port.close()
    print("\n".join(out))


if __name__ == "__main__":
    main()
