# The installed wheel on this system's Python and C library: the bindings import, and a Port
# exchanges with a device on a pseudo-terminal, through a command and through exchange_all.
import os
import pty
import threading

import zelvo


def device(master):
    while True:  # answers every frame; never ends (a daemon thread)
        data = b""
        while not data.endswith(b"\r\n"):
            data += os.read(master, 64)
        os.write(master, b"GOT " + data.hex().upper().encode() + b"\r\n")


loaded = zelvo.load_library()._name
assert loaded.startswith(os.path.dirname(zelvo.__file__)), loaded
master, slave = pty.openpty()
threading.Thread(target=device, args=(master,), daemon=True).start()
with zelvo.Port(os.ttyname(slave)) as port:
    assert port.version() == b"GOT AAFAAA0D0A\r\n"
    assert zelvo.exchange_all([port], [b"AT"]) == [b"GOT 41540D0A\r\n"]
print("wheel: zelvo", zelvo.__version__, "on Python", os.sys.version.split()[0],
      "and", os.confstr("CS_GNU_LIBC_VERSION"), ": ok")
