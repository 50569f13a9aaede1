// What the port list adds on Windows: nothing (no serial console a program may open, no by-id
// links).
#include "port_list.h"

namespace zelvo::cli {

std::vector<std::string> console_devices() {
    return {};
}

std::string by_id_link(const std::string&) {
    return {};
}

}  // namespace zelvo::cli
