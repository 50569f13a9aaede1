"""The machine's serial ports: :func:`list_ports`."""

from __future__ import annotations

import ctypes

from ._library import load_library


class PortInfo:
    """One serial port of this machine, as :func:`list_ports` finds it: the fields of
    ``ZelvoListPorts`` by the names every binding gives them (``name``, ``usb_id``, ``serial``,
    ``description``)."""

    __slots__ = ("name", "usb_id", "serial", "description")

    def __init__(self, name: str, usb_id: str, serial: str, description: str) -> None:
        #: The name to open: ``"/dev/ttyUSB0"``, ``"COM3"``.
        self.name = name
        #: ``"0403:6001"``: the USB vendor and product ids in lower-case hex; ``""`` for a port
        #: that is no USB adapter.
        self.usb_id = usb_id
        #: The adapter's serial number, ``""`` where it has none or the port is no USB adapter.
        self.serial = serial
        #: The adapter's maker and product, or the driver behind the port.
        self.description = description

    def _usb_part(self, index: int) -> int | None:
        parts = self.usb_id.split(":")
        return int(parts[index], 16) if len(parts) == 2 else None

    @property
    def vid(self) -> int | None:
        """The USB vendor id of :attr:`usb_id` as a number, ``None`` for no USB adapter."""
        return self._usb_part(0)

    @property
    def pid(self) -> int | None:
        """The USB product id of :attr:`usb_id` as a number, ``None`` for no USB adapter."""
        return self._usb_part(1)

    def __repr__(self) -> str:
        usb = " " + self.usb_id if self.usb_id else ""
        return "<PortInfo %s%s %r>" % (self.name, usb, self.description)


def list_ports() -> list[PortInfo]:
    """The serial ports of this machine (``ZelvoListPorts``), in the order of their names.
    Nothing is opened."""
    lib = load_library()
    for _ in range(5):  # the list may grow between sizing it and filling it
        needed = lib.ZelvoListPorts(None, 0)
        if needed <= 0:
            return []
        buffer = ctypes.create_string_buffer(needed)
        if lib.ZelvoListPorts(buffer, needed) == needed:
            break
    else:
        return []
    ports = []
    for line in buffer.value.decode("utf-8", "replace").splitlines():
        name, usb_id, serial, description = (line.split("\t") + ["", "", ""])[:4]
        ports.append(PortInfo(name, usb_id, serial, description))
    return ports
