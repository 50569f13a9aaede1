/*
 * Formats the machine's serial ports as indented advice, without a final line end, or says that
 * there are none.
 */
#include "open_failure.h"

#include "port_list.h"

namespace zelvo::cli {

std::string serial_ports_advice() {
    const auto ports = list_serial_ports();
    if (ports.empty()) {
        return "  this machine shows no serial ports";
    }
    std::string text = "  the serial ports of this machine:";
    for (const auto& port : ports) {
        text += "\n    " + describe(port);
    }
    return text;
}

}  // namespace zelvo::cli
