// Open failures on POSIX: the device node's group, the lock holder in /proc, the ports in sysfs.
#include "open_failure.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "posix/lock_holder.h"

namespace zelvo::cli {
namespace {

namespace fs = std::filesystem;

std::string command_of(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/comm");
    std::string name;
    std::getline(in, name);
    return name.empty() ? "pid " + pid : name + " (pid " + pid + ")";
}

// The process holding the device's lock, as a program on this library takes it.
std::string lock_holder_of(const std::string& port) {
    const long pid = platform::flock_holder(port.c_str());
    return pid > 0 ? command_of(std::to_string(pid)) : std::string();
}

// The program that holds the port: the holder of its lock, or else every process that has the
// device open (from /proc/*/fd: all of them as root, one's own otherwise).
std::string holders_of(const std::string& port) {
    if (std::string holder = lock_holder_of(port); !holder.empty()) {
        return holder;
    }
    std::error_code ec;
    const fs::path device = fs::canonical(port, ec);
    std::string found;
    for (const auto& process : fs::directory_iterator("/proc", ec)) {
        const std::string pid = process.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos ||
            pid == std::to_string(::getpid())) {
            continue;
        }
        std::error_code fd_ec;
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", fd_ec)) {
            std::error_code link_ec;
            if (fs::read_symlink(fd.path(), link_ec) == device) {
                found += (found.empty() ? "" : ", ") + command_of(pid);
                break;
            }
        }
    }
    return found;
}

// The kernel's name of the device behind port: a udev rule's KERNEL== matches that, never the
// name of a link to it (/dev/serial/by-id/...).
std::string kernel_name(const std::string& port) {
    std::error_code ec;
    const fs::path device = fs::canonical(port, ec);
    return (ec ? fs::path(port) : device).filename().string();
}

std::string group_advice(const std::string& port) {
    struct stat node {};
    if (::stat(port.c_str(), &node) != 0) {
        return {};
    }
    if (node.st_gid == 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", node.st_mode & 07777);
        return "  " + port + " belongs to root:root with mode " + mode +
               ", so only root may open it; a udev rule can give it a group, e.g.\n" +
               "    KERNEL==\"" + kernel_name(port) + "\", GROUP=\"dialout\", MODE=\"0660\"";
    }
    const group* owner = ::getgrgid(node.st_gid);
    const std::string name = owner != nullptr ? owner->gr_name : std::to_string(node.st_gid);
    return "  " + port + " belongs to the group " + name + "; join it with\n" +
           "    sudo usermod -aG " + name + " \"$USER\"\n" + "  and log in again (or run newgrp " +
           name + ")";
}

}  // namespace

bool is_busy_error(int error) {
    return error == EBUSY;
}

std::string open_failure_advice(const std::string& port, int error) {
    if (port.find("://") != std::string::npos) {
        return {};  // a network server: the library's reason says it all
    }
    switch (error) {
        case EACCES:
        case EPERM:
            return group_advice(port);
        case EBUSY: {
            const std::string holders = holders_of(port);
            return "  another program holds the port" +
                   (holders.empty() ? std::string() : ": " + holders) +
                   "; close it, or wait until it has finished";
        }
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return serial_ports_advice();
        default:
            return {};
    }
}

}  // namespace zelvo::cli
