# The library on this system's C library, through ctypes alone: it loads, exchanges, and runs a
# read window on a thread of its own (a descriptor limit below what the ports hold moves the
# windows of ZelvoExchangeAll onto threads: pthread_create, from libpthread before glibc 2.34).
import ctypes
import os
import pty
import resource

import echo_device

lib = ctypes.CDLL(os.environ["ZELVO_LIBRARY"], use_errno=True)
lib.ZelvoLibraryVersion.restype = ctypes.c_char_p
lib.ZelvoOpen.restype = ctypes.c_void_p
lib.ZelvoOpen.argtypes = [ctypes.c_char_p]
lib.ZelvoGetVer.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32]
lib.ZelvoClose.argtypes = [ctypes.c_void_p]
lib.ZelvoExchangeAll.argtypes = [ctypes.c_void_p] * 6 + [ctypes.c_int32]


ports, buffers = [], []
for _ in range(2):
    master, slave = pty.openpty()
    echo_device.start(master)
    port = lib.ZelvoOpen(os.ttyname(slave).encode())
    assert port, os.strerror(ctypes.get_errno())
    ports.append(port)
    buffers.append(ctypes.create_string_buffer(1024))
n = lib.ZelvoGetVer(ports[0], buffers[0], 1024)
assert buffers[0].raw[:n] == b"GOT AAFAAA0D0A\r\n", buffers[0].raw[:n]

soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (3, hard))
results = (ctypes.c_int32 * 2)()
status = lib.ZelvoExchangeAll(
    (ctypes.c_void_p * 2)(*ports), (ctypes.c_char_p * 2)(b"A\r\n", b"B\r\n"),
    (ctypes.c_int32 * 2)(3, 3), (ctypes.c_void_p * 2)(*map(ctypes.addressof, buffers)),
    (ctypes.c_int32 * 2)(1024, 1024), results, 2)
resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
replies = [buffer.raw[:count] for buffer, count in zip(buffers, results)]
assert status == 0 and replies == [b"GOT 410D0A\r\n", b"GOT 420D0A\r\n"], (status, replies)
for port in ports:
    lib.ZelvoClose(port)
print("library", lib.ZelvoLibraryVersion().decode(), "on", os.confstr("CS_GNU_LIBC_VERSION"),
      ": GetVer, and ZelvoExchangeAll with a window on a thread: ok")
