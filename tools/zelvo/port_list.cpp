/*
 * Converts the library's port list into the tool's own records, adds the by-id link, and formats a
 * record as a text line or a JSON object.
 */
#include "port_list.h"

#include "json_writer.h"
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
        // Uses info.name because port.name has been moved from by now.
        info.by_id = by_id_link(info.name);
        ports.push_back(std::move(info));
    }
    return ports;
}

std::string describe(const SerialPortInfo& port) {
    std::string line = port.name;
    if (!port.usb_id.empty()) {
        line += "  " + port.usb_id;
        if (!port.description.empty()) {
            line += "  " + port.description;
        }
    } else if (!port.description.empty()) {
        // Without a USB id the description stands in brackets, as in /dev/ttyS0  (serial8250).
        line += "  (" + port.description + ")";
    }
    if (!port.serial.empty()) {
        line += "  serial " + port.serial;
    }
    if (!port.by_id.empty()) {
        line += "  " + port.by_id;
    }
    return line;
}

// Empty fields are written as "", so every object has the same five keys.
std::string to_json(const SerialPortInfo& port) {
    return JsonObject()
        .text("name", port.name)
        .text("usb_id", port.usb_id)
        .text("serial", port.serial)
        .text("description", port.description)
        .text("by_id", port.by_id)
        .str();
}

}  // namespace zelvo::cli
