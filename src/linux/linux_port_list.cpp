// The serial ports of a Linux machine, from sysfs.
#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/found_ports.h"

namespace zelvo::platform {
namespace {

// Copies text into out, cut to fit size.
void copy(char* out, std::size_t size, const char* text) {
    const std::size_t n = std::min(std::strlen(text), size - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// folder + "/" + name into out; false when it does not fit.
bool join(char* out, std::size_t size, const char* folder, const char* name) {
    const std::size_t a = std::strlen(folder), b = std::strlen(name);
    if (a + 1 + b + 1 > size) {
        return false;
    }
    std::memcpy(out, folder, a);
    out[a] = '/';
    std::memcpy(out + a + 1, name, b + 1);
    return true;
}

// The first line of a sysfs file, or "".
void read_line(const char* path, char* out, std::size_t size) {
    out[0] = '\0';
    std::FILE* file = std::fopen(path, "re");
    if (file == nullptr) {
        return;
    }
    if (std::fgets(out, static_cast<int>(size), file) != nullptr) {
        out[std::strcspn(out, "\r\n")] = '\0';
    }
    std::fclose(file);
}

bool exists(const char* folder, const char* name) {
    char path[PATH_MAX];
    return join(path, sizeof path, folder, name) && ::access(path, F_OK) == 0;
}

// Cuts path back to its parent folder; false at the root.
bool up(char* path) {
    char* slash = std::strrchr(path, '/');
    if (slash == nullptr || slash == path) {
        return false;
    }
    *slash = '\0';
    return true;
}

// The driver that handles the device: the nearest one upwards that is not one of the kernel's
// generic serial-core layers ("port", "ctrl").
void driver_of(const char* device, char* out, std::size_t size) {
    out[0] = '\0';
    char path[PATH_MAX];
    if (::realpath(device, path) == nullptr) {
        return;
    }
    do {
        char link[PATH_MAX];
        char target[PATH_MAX];
        const ssize_t n = join(link, sizeof link, path, "driver")
                              ? ::readlink(link, target, sizeof target - 1)
                              : -1;
        if (n > 0) {
            target[n] = '\0';
            const char* name = std::strrchr(target, '/');
            name = name != nullptr ? name + 1 : target;
            if (std::strcmp(name, "port") != 0 && std::strcmp(name, "ctrl") != 0) {
                copy(out, size, name);
                return;
            }
        }
    } while (up(path));
}

// The USB device an interface's terminal hangs off (the first folder upwards with idVendor),
// read into found; false when the port is no USB device.
bool read_usb(const char* device, FoundPort& found) {
    char path[PATH_MAX];
    if (::realpath(device, path) == nullptr) {
        return false;
    }
    do {
        if (exists(path, "idVendor")) {
            char file[PATH_MAX + 16], vendor[16] = "", product[16] = "", maker[120] = "",
                                      name[120] = "";
            const auto read = [&](const char* what, char* out, std::size_t size) {
                if (join(file, sizeof file, path, what)) {
                    read_line(file, out, size);
                }
            };
            read("idVendor", vendor, sizeof vendor);
            read("idProduct", product, sizeof product);
            read("serial", found.serial, sizeof found.serial);
            read("manufacturer", maker, sizeof maker);
            read("product", name, sizeof name);
            std::snprintf(found.usb_id, sizeof found.usb_id, "%.4s:%.4s", vendor, product);
            std::snprintf(found.description, sizeof found.description, "%s%s%s", maker,
                          maker[0] != '\0' && name[0] != '\0' ? " " : "", name);
            return true;
        }
    } while (up(path));
    return false;
}

// Names in the order people count them: ttyS2 before ttyS10.
int compare_names(const void* a, const void* b) {
    const char* x = static_cast<const FoundPort*>(a)->name;
    const char* y = static_cast<const FoundPort*>(b)->name;
    while (*x != '\0' && *y != '\0') {
        if (std::isdigit(static_cast<unsigned char>(*x)) &&
            std::isdigit(static_cast<unsigned char>(*y))) {
            char* x_end = nullptr;
            char* y_end = nullptr;
            const unsigned long m = std::strtoul(x, &x_end, 10);
            const unsigned long n = std::strtoul(y, &y_end, 10);
            if (m != n) {
                return m < n ? -1 : 1;
            }
            x = x_end;
            y = y_end;
            continue;
        }
        if (*x != *y) {
            return static_cast<unsigned char>(*x) < static_cast<unsigned char>(*y) ? -1 : 1;
        }
        ++x;
        ++y;
    }
    return *x == *y ? 0 : *x == '\0' ? -1 : 1;
}

}  // namespace

bool for_each_serial_port(void (*visit)(void*, const PortEntry&), void* context) {
    DIR* ttys = ::opendir("/sys/class/tty");
    if (ttys == nullptr) {
        return true;  // no sysfs: no ports to list
    }
    FoundPorts found;
    while (const dirent* entry = ::readdir(ttys)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        char folder[PATH_MAX], device[PATH_MAX], type[16];
        if (!join(folder, sizeof folder, "/sys/class/tty", entry->d_name) ||
            !join(device, sizeof device, folder, "device") || ::access(device, F_OK) != 0) {
            continue;  // virtual consoles, pseudo-terminals and the like
        }
        // Legacy UART slots the kernel registers without hardware report port type 0.
        char type_file[PATH_MAX];
        type[0] = '\0';
        if (join(type_file, sizeof type_file, folder, "type")) {
            read_line(type_file, type, sizeof type);
        }
        if (std::strcmp(type, "0") == 0) {
            continue;
        }
        FoundPort* port = found.add();
        if (port == nullptr) {
            break;
        }
        join(port->name, sizeof port->name, "/dev", entry->d_name);
        if (!read_usb(device, *port)) {
            driver_of(device, port->description, sizeof port->description);
        }
    }
    ::closedir(ttys);
    return found.visit_sorted(compare_names, visit, context);
}

}  // namespace zelvo::platform
