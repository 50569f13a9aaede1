#include "port_list.h"

#include "reply_output.h"
#include "zelvo/port.hpp"

namespace zelvo::cli {

std::vector<SerialPortInfo> list_serial_ports() {
    std::vector<SerialPortInfo> ports;
    for (zelvo::PortInfo& port : zelvo::list_ports()) {
        SerialPortInfo info{std::move(port.name),
                            std::move(port.usb_id),
                            std::move(port.serial),
                            std::move(port.description),
                            {}};
        info.by_id = by_id_link(info.path);
        ports.push_back(std::move(info));
    }
    return ports;
}

std::string describe(const SerialPortInfo& port) {
    std::string line = port.path;
    if (!port.usb_id.empty()) {
        line += "  " + port.usb_id;
        if (!port.description.empty()) {
            line += "  " + port.description;
        }
    } else if (!port.description.empty()) {
        line += "  (" + port.description + ")";
    }
    if (!port.serial_number.empty()) {
        line += "  serial " + port.serial_number;
    }
    if (!port.by_id.empty()) {
        line += "  " + port.by_id;
    }
    return line;
}

std::string to_json(const SerialPortInfo& port) {
    return "{\"path\":" + json_string(port.path) + ",\"usb_id\":" + json_string(port.usb_id) +
           ",\"serial_number\":" + json_string(port.serial_number) +
           ",\"description\":" + json_string(port.description) +
           ",\"by_id\":" + json_string(port.by_id) + "}";
}

}  // namespace zelvo::cli
