#include "port_list.h"

#include <sstream>

#include "ZelvoDll.h"
#include "reply_output.h"

namespace zelvo::cli {

std::vector<SerialPortInfo> list_serial_ports() {
    // The list may grow between the call that sizes it and the one that fills it: ask again.
    std::string text;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int32_t needed = ZelvoListPorts(nullptr, 0);
        if (needed <= 0) {
            return {};
        }
        text.assign(static_cast<std::size_t>(needed), '\0');
        if (ZelvoListPorts(text.data(), needed) == needed) {
            text.resize(static_cast<std::size_t>(needed) - 1);
            break;
        }
        text.clear();
    }
    std::vector<SerialPortInfo> ports;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        SerialPortInfo port;
        std::istringstream fields(line);
        std::getline(fields, port.path, '\t');
        std::getline(fields, port.usb_id, '\t');
        std::getline(fields, port.serial_number, '\t');
        std::getline(fields, port.description);
        port.by_id = by_id_link(port.path);
        ports.push_back(port);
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
