// The serial ports of a Linux machine, from sysfs and udev's /dev/serial/by-id links.
#include "port_list.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace zelvo::cli {
namespace {

namespace fs = std::filesystem;

std::string read_line(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The USB device that an interface's tty hangs off: the first folder upwards with idVendor.
fs::path usb_device_of(fs::path device) {
    std::error_code ec;
    for (device = fs::canonical(device, ec); !ec && device.has_relative_path();
         device = device.parent_path()) {
        if (fs::exists(device / "idVendor")) {
            return device;
        }
    }
    return {};
}

// The driver that handles the device: the nearest one upwards that is not one of the kernel's
// generic serial-core layers ("port", "ctrl").
std::string driver_of(const fs::path& device) {
    std::error_code ec;
    for (fs::path d = fs::canonical(device, ec); !ec && d.has_relative_path();
         d = d.parent_path()) {
        const std::string name = fs::read_symlink(d / "driver", ec).filename();
        if (!ec && name != "port" && name != "ctrl") {
            return name;
        }
        ec.clear();
    }
    return {};
}

}  // namespace

std::vector<std::string> console_devices() {
    std::vector<std::string> consoles;
    std::ifstream active("/sys/class/tty/console/active");
    for (std::string name; active >> name;) {
        consoles.push_back("/dev/" + name);
    }
    return consoles;
}

std::vector<SerialPortInfo> list_serial_ports() {
    std::vector<SerialPortInfo> ports;
    std::error_code ec;
    std::vector<std::pair<fs::path, fs::path>> by_id;  // link target, link
    for (const auto& link : fs::directory_iterator("/dev/serial/by-id", ec)) {
        by_id.emplace_back(fs::canonical(link.path(), ec), link.path());
    }
    for (const auto& entry : fs::directory_iterator("/sys/class/tty", ec)) {
        const std::string name = entry.path().filename();
        const fs::path device = entry.path() / "device";
        if (!fs::exists(device)) {
            continue;  // virtual consoles, pseudo-terminals and the like
        }
        // Legacy UART slots the kernel registers without hardware report port type 0.
        if (fs::exists(entry.path() / "type") && read_line(entry.path() / "type") == "0") {
            continue;
        }
        SerialPortInfo port;
        port.path = "/dev/" + name;
        port.driver = driver_of(device);
        if (const fs::path usb = usb_device_of(device); !usb.empty()) {
            port.usb_id = read_line(usb / "idVendor") + ":" + read_line(usb / "idProduct");
            port.serial_number = read_line(usb / "serial");
            port.manufacturer = read_line(usb / "manufacturer");
            port.product = read_line(usb / "product");
        }
        for (const auto& [target, link] : by_id) {
            if (target == fs::path(port.path)) {
                port.by_id = link;
            }
        }
        ports.push_back(port);
    }
    std::sort(ports.begin(), ports.end(),
              [](const auto& a, const auto& b) { return a.path < b.path; });
    return ports;
}

}  // namespace zelvo::cli
