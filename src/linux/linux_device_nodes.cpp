// Linux: a terminal device node opened so that a held one refuses, and the pseudo-terminals'
// device numbers.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/error_values.h"
#include "posix/device_nodes.h"
#include "posix/glibc_baseline.h"
#include "posix/lock_holder.h"

namespace zelvo::platform {

// A second opener must be refused before the driver's open runs: that open raises DTR and RTS
// on every open of a terminal, which would pulse the holder's lines. Every opener of this
// library marks its device TIOCEXCL, and the kernel refuses an open of such a device (EBUSY)
// before the driver's open, for any thread without CAP_SYS_ADMIN in its effective set. A
// privileged thread opens with that capability lowered for the one call (capabilities are per
// thread: no other thread of the host loses it meanwhile). Where it cannot be lowered (a filter
// that forbids capset), the lock table is read instead, which costs time in proportion to every
// lock on the machine, and misses only an opener that locks the device in between.
int open_refused_when_held(const char* name, int flags) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct held[_LINUX_CAPABILITY_U32S_3] = {};
    const unsigned index = CAP_TO_INDEX(CAP_SYS_ADMIN);
    const std::uint32_t bit = CAP_TO_MASK(CAP_SYS_ADMIN);
    if (::syscall(SYS_capget, &header, held) != 0 || (held[index].effective & bit) == 0) {
        return ::open(name, flags);  // unprivileged: TIOCEXCL refuses it
    }
    __user_cap_data_struct lowered[_LINUX_CAPABILITY_U32S_3];
    std::memcpy(lowered, held, sizeof lowered);
    lowered[index].effective &= ~bit;
    if (::syscall(SYS_capset, &header, lowered) != 0) {
        if (flock_holder(name) != 0) {
            errno = EBUSY;
            return -1;
        }
        return ::open(name, flags);
    }
    const int fd = ::open(name, flags);
    const SavedSystemError kept;
    (void)::syscall(SYS_capset, &header, held);  // raising within the permitted set: allowed
    return fd;
}

// The /dev/pts devices and the legacy /dev/ttyp* ones.
bool is_pseudo_terminal(const struct stat& node) {
    constexpr unsigned kLegacySlaveMajor = 3;
    constexpr unsigned kSlaveMajorFirst = 136;  // UNIX98 pseudo-terminals: majors 136 to 143
    constexpr unsigned kSlaveMajorLast = 143;
    const unsigned kind = major(node.st_rdev);
    return S_ISCHR(node.st_mode) &&
           (kind == kLegacySlaveMajor || (kind >= kSlaveMajorFirst && kind <= kSlaveMajorLast));
}

}  // namespace zelvo::platform
