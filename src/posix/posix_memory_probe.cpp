// POSIX backend: probes a page by copying one byte of it through the kernel, which reports
// EFAULT instead of faulting when the page is not mapped or not readable.
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/memory_probe.h"

namespace zelvo::platform {

std::uintptr_t readable_until(const void* address) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(address) & ~(page - 1);
    char byte = 0;
    iovec local{&byte, 1};
    iovec remote{reinterpret_cast<void*>(start), 1};
    const int saved = errno;
    const ssize_t n = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
    const bool unreadable = n != 1 && errno == EFAULT;
    errno = saved;
    // Where the probe itself is not allowed (ENOSYS, EPERM under a seccomp filter), the page is
    // taken as readable, as it was before there was a probe.
    return unreadable ? 0 : start + page;
}

}  // namespace zelvo::platform
