// The serial ports of this machine, as `zelvo ports` lists them and as failures suggest them.
#pragma once

#include <string>
#include <vector>

namespace zelvo::cli {

struct SerialPortInfo {
    std::string path;    // /dev/ttyUSB0, COM3
    std::string driver;  // the driver behind it: ftdi_sio, serial8250, \Device\Serial0, ...
    std::string usb_id;  // vendor:product, for USB adapters
    std::string serial_number;
    std::string manufacturer;
    std::string product;
    std::string by_id;  // its /dev/serial/by-id link, if there is one (Linux)
};

// Linux: from /sys/class/tty, every terminal with a device behind it, less virtual consoles and
// the legacy UART slots that have no hardware. Windows: the COM ports the registry's SERIALCOMM
// map lists, described by SetupAPI where it knows them. Nothing is opened.
std::vector<SerialPortInfo> list_serial_ports();

// The devices that are this machine's console (Linux: /sys/class/tty/console/active, e.g.
// /dev/ttyS0), which `find --all` never probes. Windows has no serial console a program may
// open (a port that Emergency Management Services redirects is held by it): none.
std::vector<std::string> console_devices();

// One line a port: "/dev/ttyUSB0  0403:6001  FTDI FT232R USB UART  serial A1  (by-id ...)".
std::string describe(const SerialPortInfo& port);
std::string to_json(const SerialPortInfo& port);

}  // namespace zelvo::cli
