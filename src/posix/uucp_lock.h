// UUCP lock files: the fence that the programs beside us on a Linux machine (ser2net, sredird,
// terminal programs, modem tools) take while they hold a serial device, in the system's lock
// folder. A device is known there by LCK..<name> (its path without "/dev/", every further "/"
// written "_"), for the name given and the device a link resolves to, and by LCK.<major>.<minor>,
// which every name of one device shares. A lock names its holder's pid, as ten right-aligned
// digits and a newline (HDB) or as 4 binary bytes (the old form); one whose process is gone is
// stale.
#pragma once

#include <sys/stat.h>

namespace zelvo::platform {

struct UucpLocks {
    static constexpr int kMost = 3;
    char names[kMost][96] = {};  // file names in the lock folder
    int count = 0;
    unsigned taken = 0;  // the names this process created (one bit each)
};

// The lock names of the device at path (node: what stat gave for it).
UucpLocks uucp_lock_names(const char* path, const struct stat& node);

// The pid of a live process (another user's too) that holds one of the locks, or 0.
long uucp_lock_holder(const UucpLocks& locks);

// Takes every lock for this process (written whole, then linked to its names), taking over
// stale ones. False, with EBUSY, when a live process took one meanwhile (none is then held).
// Where the lock folder is missing or not writable, or a stale lock cannot be removed, the
// locks that cannot be taken are left out: that is no failure.
bool take_uucp_locks(UucpLocks& locks);

// Removes the locks this process took, where they still name it.
void release_uucp_locks(UucpLocks& locks);

}  // namespace zelvo::platform
