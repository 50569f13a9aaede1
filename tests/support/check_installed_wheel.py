# The installed wheel on this system's Python and C library: the bindings import, and a Port
# exchanges with a device on a pseudo-terminal, through a command and through exchange_all.
import os
import pty

import echo_device
import zelvo


loaded = zelvo.load_library()._name
assert loaded.startswith(os.path.dirname(zelvo.__file__)), loaded
master, slave = pty.openpty()
echo_device.start(master)
with zelvo.Port(os.ttyname(slave)) as port:
    assert port.version() == b"GOT AAFAAA0D0A\r\n"
    assert zelvo.exchange_all([port], [b"AT"]) == [b"GOT 41540D0A\r\n"]
print("wheel: zelvo", zelvo.__version__, "on Python", os.sys.version.split()[0],
      "and", os.confstr("CS_GNU_LIBC_VERSION"), ": ok")
