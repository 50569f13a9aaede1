// Who holds a device's flock, from /proc/locks: the lock every opener of this library takes.
#pragma once

namespace zelvo::platform {

// The process id holding a FLOCK on the node at path, or 0 when none does (or /proc/locks
// cannot be read, or path names no character device).
long flock_holder(const char* path);

}  // namespace zelvo::platform
