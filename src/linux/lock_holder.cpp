/*
 * Finds which process holds a flock() lock on a character device by matching the node's filesystem
 * device and inode against the kernel's lock table, giving 0 when nothing matches or a lookup
 * fails.
 */
#include "posix/lock_holder.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstring>

#include "platform/error_values.h"
#include "posix/glibc_baseline.h"

namespace zelvo::platform {

// /proc/locks lists "1: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF" for each
// lock, the node's device in hex and its inode in decimal.
long flock_holder(const char* path) {
    const SavedSystemError kept;
    struct stat node {};
    if (file_status(path, &node) != 0 || !S_ISCHR(node.st_mode)) {
        return 0;
    }
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr) {
        return 0;
    }
    long holder = 0;
    char line[256];
    while (holder == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
        char kind[16] = "";
        long pid = 0;
        unsigned long major_number = 0, minor_number = 0, inode = 0;
        // A blocked waiter's line has "->" before FLOCK, which shifts the fields: the pid
        // conversion then fails, fewer than five succeed and the line is skipped.
        if (std::sscanf(line, "%*d: %15s %*s %*s %ld %lx:%lx:%lu", kind, &pid, &major_number,
                        &minor_number, &inode) == 5 &&
            std::strcmp(kind, "FLOCK") == 0 && major_number == major(node.st_dev) &&
            minor_number == minor(node.st_dev) && inode == node.st_ino) {
            // Zero means no holder and would keep the loop going, so a matching lock whose pid is
            // 0 or below yields 1.
            holder = pid > 0 ? pid : 1;
        }
    }
    std::fclose(locks);
    return holder;
}

}  // namespace zelvo::platform
