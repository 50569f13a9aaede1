// What the port list adds on Linux: the console, and udev's /dev/serial/by-id links.
#include <filesystem>
#include <fstream>

#include "port_list.h"

namespace zelvo::cli {

namespace fs = std::filesystem;

std::vector<std::string> console_devices() {
    std::vector<std::string> consoles;
    std::ifstream active("/sys/class/tty/console/active");
    for (std::string name; active >> name;) {
        consoles.push_back("/dev/" + name);
    }
    return consoles;
}

std::string by_id_link(const std::string& path) {
    std::error_code ec;
    for (const auto& link : fs::directory_iterator("/dev/serial/by-id", ec)) {
        std::error_code target_ec;
        if (fs::canonical(link.path(), target_ec) == fs::path(path)) {
            return link.path().string();
        }
    }
    return {};
}

}  // namespace zelvo::cli
