/*
 * Prints the machine's serial ports as text lines or as one JSON array, and reports success even
 * when there are none.
 */
#include "ports_command.h"

#include <cstdio>

#include "exit_status.h"
#include "json_writer.h"
#include "port_list.h"

namespace zelvo::cli {

int run_ports(const Invocation& invocation) {
    const auto ports = list_serial_ports();
    if (invocation.options.mode == OutputMode::kJson) {
        std::vector<std::string> objects;
        for (const auto& port : ports) {
            objects.push_back(to_json(port));
        }
        // An empty list prints [] here, so JSON readers never meet the sentence used in text mode.
        std::printf("%s\n", json_array(objects).c_str());
        return kReplied;
    }
    if (ports.empty()) {
        std::printf("no serial ports\n");
    }
    for (const auto& port : ports) {
        std::printf("%s\n", describe(port).c_str());
    }
    return kReplied;
}

}  // namespace zelvo::cli
