"""A device on the master end of a pseudo-terminal that answers every frame with "GOT <hex of
the frame>" and CR LF, as the tests' scripted device does. Run on a daemon thread: it never
ends, since a Python thread that ends while a check has lowered the descriptor limit cannot load
the unwinder glibc 2.31 needs for it."""

import os
import threading


def serve(master):
    while True:
        data = b""
        while not data.endswith(b"\r\n"):
            data += os.read(master, 64)
        os.write(master, b"GOT " + data.hex().upper().encode() + b"\r\n")


def start(master):
    threading.Thread(target=serve, args=(master,), daemon=True).start()
