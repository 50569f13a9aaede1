// The serial ports of this machine, as the library lists them (ZelvoListPorts), for `zelvo ports`
// and for the advice a failed open gives.
#pragma once

#include <string>
#include <vector>

namespace zelvo::cli {

// The fields of zelvo::PortInfo (ZelvoDll.h, ZelvoListPorts), and the by-id link.
struct SerialPortInfo {
    std::string name;         // /dev/ttyUSB0, COM3
    std::string usb_id;       // vendor:product, for USB adapters
    std::string serial;       // the adapter's serial number
    std::string description;  // the adapter's maker and product, or the driver behind the port
    std::string by_id;        // its /dev/serial/by-id link, if there is one (Linux)
};

std::vector<SerialPortInfo> list_serial_ports();

// The devices that are this machine's console (Linux: /sys/class/tty/console/active, e.g.
// /dev/ttyS0), which `find --all` never probes. Windows has no serial console a program may
// open (a port that Emergency Management Services redirects is held by it): none.
std::vector<std::string> console_devices();

// The /dev/serial/by-id link that points at path ("" where there is none, or on Windows).
std::string by_id_link(const std::string& path);

// One line a port: "/dev/ttyUSB0  0403:6001  FTDI FT232R USB UART  serial A1  (by-id ...)".
std::string describe(const SerialPortInfo& port);
std::string to_json(const SerialPortInfo& port);

}  // namespace zelvo::cli
