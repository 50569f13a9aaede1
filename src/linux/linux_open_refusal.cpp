// Linux backend: the holder of a busy device (its lock in /proc/locks or its UUCP lock file, its
// command in /proc), and the node's group and mode when permission is denied.
#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/error_values.h"
#include "platform/open_refusal.h"
#include "posix/glibc_baseline.h"
#include "posix/lock_holder.h"
#include "posix/uucp_lock.h"

namespace zelvo::platform {
namespace {

// The command of process pid ("zelvo"), or "" when it cannot be read.
void command_of(long pid, char* out, std::size_t size) {
    out[0] = '\0';
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/comm", pid);
    std::FILE* file = std::fopen(path, "re");
    if (file == nullptr) {
        return;
    }
    if (std::fgets(out, static_cast<int>(size), file) == nullptr) {
        out[0] = '\0';
    }
    std::fclose(file);
    out[std::strcspn(out, "\n")] = '\0';
}

// The holder of a device's flock, else of one of its UUCP locks; 0 when neither is known.
long holder_of(const char* name) {
    const long holder = flock_holder(name);
    struct stat node {};
    if (holder != 0 || file_status(name, &node) != 0) {
        return holder;
    }
    return uucp_lock_holder(uucp_lock_names(name, node));
}

void explain_busy(const char* name, const char* system, char* out, unsigned size) {
    const long holder = holder_of(name);
    char command[64] = "";
    if (holder > 0) {
        command_of(holder, command, sizeof command);
    }
    if (holder <= 0) {
        std::snprintf(out, size, "in use by another program (%s)", system);
    } else if (command[0] == '\0') {
        std::snprintf(out, size, "in use by pid %ld", holder);
    } else {
        std::snprintf(out, size, "in use by pid %ld (%s)", holder, command);
    }
}

bool explain_permission(const char* name, const char* system, char* out, unsigned size) {
    struct stat node {};
    if (file_status(name, &node) != 0) {
        return false;
    }
    const unsigned mode = node.st_mode & 07777;
    if (node.st_gid == 0) {
        // A udev rule matches the kernel's name of the device, never a link to it.
        char device[PATH_MAX];
        const char* kernel_name = ::realpath(name, device) != nullptr ? device : name;
        const char* slash = std::strrchr(kernel_name, '/');
        std::snprintf(out, size,
                      "%s: %s belongs to root:root (mode %04o), so only root may open it; a udev "
                      "rule can give it a group: KERNEL==\"%s\", GROUP=\"dialout\", "
                      "MODE=\"0660\"",
                      system, name, mode, slash != nullptr ? slash + 1 : kernel_name);
        return true;
    }
    char buffer[1024];
    group entry{};
    group* found = nullptr;
    char group_name[64];
    if (::getgrgid_r(node.st_gid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
        std::snprintf(group_name, sizeof group_name, "%s", found->gr_name);
    } else {
        std::snprintf(group_name, sizeof group_name, "%u", static_cast<unsigned>(node.st_gid));
    }
    std::snprintf(out, size,
                  "%s: %s belongs to the group %s (mode %04o); add the user to it: sudo usermod "
                  "-aG %s USER, then log in again",
                  system, name, group_name, mode, group_name);
    return true;
}

}  // namespace

bool explain_open_refusal(const char* name, int error, char* out, unsigned size) {
    const SavedSystemError kept;
    char system[160];
    describe_system_error(error, system, sizeof system);
    bool explained = false;
    if (error == EBUSY) {
        explain_busy(name, system, out, size);
        explained = true;
    } else if (error == EACCES || error == EPERM) {
        explained = explain_permission(name, system, out, size);
    }
    return explained;
}

bool is_no_such_device_error(int error) {
    return error == ENOENT;
}

}  // namespace zelvo::platform
