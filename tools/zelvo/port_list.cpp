#include "port_list.h"

#include "reply_output.h"

namespace zelvo::cli {

std::string describe(const SerialPortInfo& port) {
    std::string line = port.path;
    for (const std::string* part : {&port.usb_id, &port.manufacturer, &port.product}) {
        if (!part->empty()) {
            line += "  " + *part;
        }
    }
    if (!port.serial_number.empty()) {
        line += "  serial " + port.serial_number;
    }
    if (port.usb_id.empty() && !port.driver.empty()) {
        line += "  (" + port.driver + ")";
    }
    if (!port.by_id.empty()) {
        line += "  " + port.by_id;
    }
    return line;
}

std::string to_json(const SerialPortInfo& port) {
    return "{\"path\":" + json_string(port.path) + ",\"driver\":" + json_string(port.driver) +
           ",\"usb_id\":" + json_string(port.usb_id) +
           ",\"serial_number\":" + json_string(port.serial_number) +
           ",\"manufacturer\":" + json_string(port.manufacturer) +
           ",\"product\":" + json_string(port.product) + ",\"by_id\":" + json_string(port.by_id) +
           "}";
}

}  // namespace zelvo::cli
