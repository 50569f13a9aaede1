#include "posix/uucp_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/error_values.h"
#include "platform/system.h"
#include "posix/glibc_baseline.h"

namespace zelvo::platform {
namespace {

// The FHS lock folder (on Debian a link to /run/lock).
constexpr const char* kLockFolder = "/var/lock";
// A lock is a pid in at most a line: anything larger is no lock of a live holder.
constexpr long kLargestLock = 64;

void add_name(UucpLocks& locks, const char* name) {
    if (locks.count == UucpLocks::kMost || std::strlen(name) >= sizeof locks.names[0]) {
        return;  // a name cut short would be another device's lock
    }
    for (int i = 0; i < locks.count; ++i) {
        if (std::strcmp(locks.names[i], name) == 0) {
            return;
        }
    }
    std::memcpy(locks.names[locks.count++], name, std::strlen(name) + 1);
}

// LCK..<path without /dev/, every further / as _>.
void add_path_name(UucpLocks& locks, const char* path) {
    const char* rest = std::strncmp(path, "/dev/", 5) == 0 ? path + 5 : path;
    char name[sizeof locks.names[0] + 1];
    if (std::snprintf(name, sizeof name, "LCK..%s", rest) >= static_cast<int>(sizeof name)) {
        return;
    }
    for (char* c = name + 5; *c != '\0'; ++c) {
        if (*c == '/') {
            *c = '_';
        }
    }
    add_name(locks, name);
}

// A pid in ASCII (HDB: digits with spaces before and a newline after), or 0.
long ascii_pid(const char* text, long size) {
    long i = 0;
    while (i < size && text[i] == ' ') {
        ++i;
    }
    long pid = 0;
    const long first_digit = i;
    for (; i < size && text[i] >= '0' && text[i] <= '9' && pid < INT_MAX; ++i) {
        pid = pid * 10 + (text[i] - '0');
    }
    if (i == first_digit) {
        return 0;
    }
    for (; i < size; ++i) {
        if (text[i] != '\n' && text[i] != ' ' && text[i] != '\r') {
            return 0;
        }
    }
    return pid;
}

// The pid a lock file in the folder names, or 0 when it names none (missing, no regular file,
// a link, too large, not a pid). Never follows a link out of the folder, never blocks (a FIFO).
long lock_pid(int folder, const char* name) {
    const int fd =
        ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return 0;
    }
    struct stat node {};
    char text[kLargestLock];
    long size = -1;
    if (descriptor_status(fd, &node) == 0 && S_ISREG(node.st_mode) &&
        node.st_size <= kLargestLock) {
        size = static_cast<long>(::read(fd, text, sizeof text));
    }
    ::close(fd);
    if (size == 4 && ascii_pid(text, size) == 0) {
        std::int32_t binary = 0;  // the old form: the pid's four bytes, in the host's order
        std::memcpy(&binary, text, sizeof binary);
        return binary;
    }
    return size > 0 ? ascii_pid(text, size) : 0;
}

// Whether process pid is there; another user's answers EPERM, and is.
bool alive(long pid) {
    return pid > 0 && pid <= INT_MAX && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

int open_folder() {
    return ::open(kLockFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

UucpLocks uucp_lock_names(const char* path, const struct stat& node) {
    UucpLocks locks;
    add_path_name(locks, path);
    char resolved[PATH_MAX];
    if (::realpath(path, resolved) != nullptr) {
        add_path_name(locks, resolved);
    }
    char number[32];
    std::snprintf(number, sizeof number, "LCK.%03u.%03u", major(node.st_rdev), minor(node.st_rdev));
    add_name(locks, number);
    return locks;
}

long uucp_lock_holder(const UucpLocks& locks) {
    const SavedSystemError kept;
    const int folder = open_folder();
    if (folder < 0) {
        return 0;
    }
    long holder = 0;
    for (int i = 0; i < locks.count && holder == 0; ++i) {
        const long pid = lock_pid(folder, locks.names[i]);
        holder = alive(pid) ? pid : 0;
    }
    ::close(folder);
    return holder;
}

namespace {

// take_uucp_locks, but for its error: false when a live process holds a lock.
bool take_all(UucpLocks& locks) {
    const SavedSystemError kept;
    const int folder = open_folder();
    if (folder < 0) {
        return true;  // no lock folder: nobody here takes these locks
    }
    static std::atomic<unsigned> s_made{0};
    const long self = current_process_id();
    char written[64];
    std::snprintf(written, sizeof written, "LCK.zelvo.%ld.%u", self, s_made.fetch_add(1));
    const int fd =
        ::openat(folder, written, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        ::close(folder);
        return true;  // not writable for this user: open without a lock file
    }
    char pid[16];
    const int length = std::snprintf(pid, sizeof pid, "%10ld\n", self);
    const bool whole = ::write(fd, pid, static_cast<std::size_t>(length)) == length;
    (void)::fchmod(fd, 0644);  // readable by every program that checks it, whatever the umask
    ::close(fd);
    bool refused = false;
    for (int i = 0; whole && i < locks.count && !refused; ++i) {
        // The lock appears whole or not at all: a link to the file already written.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (::linkat(folder, written, folder, locks.names[i], 0) == 0) {
                locks.taken |= 1u << i;
                break;
            }
            if (errno != EEXIST) {
                break;
            }
            if (alive(lock_pid(folder, locks.names[i]))) {
                refused = true;  // taken by a live process since the open checked
                break;
            }
            // Stale: removed (an empty folder of that name too) and taken over, once. The
            // device's flock, held by now, keeps every other opener of this library out.
            if (attempt == 1 ||
                (::unlinkat(folder, locks.names[i], 0) != 0 &&
                 (errno != EISDIR || ::unlinkat(folder, locks.names[i], AT_REMOVEDIR) != 0))) {
                break;  // another user's stale lock in a sticky folder: left as it is
            }
        }
    }
    (void)::unlinkat(folder, written, 0);
    ::close(folder);
    if (refused) {
        release_uucp_locks(locks);
    }
    return !refused;
}

}  // namespace

bool take_uucp_locks(UucpLocks& locks) {
    if (!take_all(locks)) {
        set_busy_error();
        return false;
    }
    return true;
}

void release_uucp_locks(UucpLocks& locks) {
    if (locks.taken == 0) {
        return;
    }
    const SavedSystemError kept;
    const int folder = open_folder();
    for (int i = 0; folder >= 0 && i < locks.count; ++i) {
        if ((locks.taken & (1u << i)) != 0 &&
            lock_pid(folder, locks.names[i]) == current_process_id()) {
            (void)::unlinkat(folder, locks.names[i], 0);
        }
    }
    if (folder >= 0) {
        ::close(folder);
    }
    locks.taken = 0;
}

}  // namespace zelvo::platform
