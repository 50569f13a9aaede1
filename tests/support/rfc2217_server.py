"""An RFC 2217 server built on pyserial's own server class (serial.rfc2217.PortManager), in
front of a serial device, as pyserial's example server runs it: one client at a time, the next
one accepted as soon as the last has gone.

    rfc2217_server.py DEVICE PORT      (runs until killed; listens on 127.0.0.1:PORT)

A pseudo-terminal has no modem lines: it is served as a three-wire line, whose lines read off
and whose DTR and RTS go nowhere (PortManager would otherwise end on the first ioctl).
"""

import errno
import socket
import sys
import threading

import serial
import serial.rfc2217


class ThreeWireLine(serial.Serial):
    def _lines(self, read):
        try:
            return read()
        except OSError as error:
            if error.errno != errno.ENOTTY:
                raise
            return False

    cts = property(lambda self: self._lines(lambda: serial.Serial.cts.fget(self)))
    dsr = property(lambda self: self._lines(lambda: serial.Serial.dsr.fget(self)))
    ri = property(lambda self: self._lines(lambda: serial.Serial.ri.fget(self)))
    cd = property(lambda self: self._lines(lambda: serial.Serial.cd.fget(self)))

    def _update_dtr_state(self):
        self._lines(lambda: serial.Serial._update_dtr_state(self))

    def _update_rts_state(self):
        self._lines(lambda: serial.Serial._update_rts_state(self))


class Connection:
    """What PortManager writes its answers to: the client's socket, shared with the reader."""

    def __init__(self, client):
        self.client = client
        self.lock = threading.Lock()

    def write(self, data):
        with self.lock:
            self.client.sendall(data)


def serve(device, client):
    connection = Connection(client)
    manager = serial.rfc2217.PortManager(device, connection)
    done = threading.Event()

    def device_to_client():
        while not done.is_set():
            try:
                data = device.read(device.in_waiting or 1)
                if data:
                    connection.write(b"".join(manager.escape(data)))
            except (OSError, serial.SerialException):
                break

    reader = threading.Thread(target=device_to_client, daemon=True)
    reader.start()
    try:
        while True:
            data = client.recv(1024)
            if not data:
                break
            device.write(b"".join(manager.filter(data)))
    except OSError:
        pass
    done.set()
    reader.join()
    client.close()


def main():
    device = ThreeWireLine(sys.argv[1], timeout=0.05)
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", int(sys.argv[2])))
    listener.listen(4)
    while True:
        client, _ = listener.accept()
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            serve(device, client)
        except OSError:  # a client gone before PortManager's greeting (a readiness probe)
            client.close()


if __name__ == "__main__":
    main()
