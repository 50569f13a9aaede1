// POSIX backend: probes a page by having the kernel copy a few bytes of it, which reports EFAULT
// instead of faulting when the page is not mapped or not readable.
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/error_values.h"
#include "platform/memory_probe.h"

namespace zelvo::platform {
namespace {

enum class Probe { kUnknown, kSignalMask, kProcessRead };

// Asked once; threads that race here store the same value.
std::uintptr_t page_size() {
    static std::atomic<std::uintptr_t> size{0};
    std::uintptr_t known = size.load(std::memory_order_relaxed);
    if (known == 0) {
        known = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        size.store(known, std::memory_order_relaxed);
    }
    return known;
}

// The kernel's signal set, as rt_sigprocmask copies it.
constexpr long kKernelSigsetSize = _NSIG / 8;

// rt_sigprocmask copies the new mask in from the caller's memory before it looks at `how`;
// with a `how` that no kernel accepts it then fails with EINVAL and changes nothing. So it says
// EFAULT exactly when those bytes cannot be read: one cheap call, with no lock taken and no page
// pinned (process_vm_readv costs several times as much per call).
int signal_mask_probe(const void* address) {
    constexpr int kNoSuchHow = -1;
    return ::syscall(SYS_rt_sigprocmask, kNoSuchHow, address, nullptr, kKernelSigsetSize) == 0
               ? 0
               : errno;
}

// Whether the signal-mask probe works here: it must say EINVAL for memory that can be read and
// EFAULT for a page that cannot. That page is a mapping of an empty memory file: mapped, so that
// tools which check every system call's memory (valgrind) see nothing wrong with the test, but
// with nothing behind it, so that the kernel faults on it. Under a seccomp filter or an emulator
// the probe may fail either test; then process_vm_readv is used.
bool signal_mask_probe_works() {
    static const unsigned char readable[64] = {};
    if (signal_mask_probe(readable) != EINVAL) {
        return false;
    }
    // The system call itself: glibc before 2.27 has no wrapper for it.
    const int file =
        static_cast<int>(::syscall(SYS_memfd_create, "zelvo-memory-probe", MFD_CLOEXEC));
    if (file < 0) {
        return false;
    }
    const std::size_t length = page_size();
    void* past_the_end = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, file, 0);
    ::close(file);
    if (past_the_end == MAP_FAILED) {
        return false;
    }
    const bool refused = signal_mask_probe(past_the_end) == EFAULT;
    ::munmap(past_the_end, length);
    return refused;
}

int process_read_probe(const void* address) {
    char byte = 0;
    iovec local{&byte, 1};
    iovec remote{const_cast<void*>(address), 1};
    return ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) == 1 ? 0 : errno;
}

// Chosen once; threads that race here choose the same.
bool use_signal_mask_probe() {
    static std::atomic<Probe> chosen{Probe::kUnknown};
    Probe probe = chosen.load(std::memory_order_relaxed);
    if (probe == Probe::kUnknown) {
        probe = signal_mask_probe_works() ? Probe::kSignalMask : Probe::kProcessRead;
        chosen.store(probe, std::memory_order_relaxed);
    }
    return probe == Probe::kSignalMask;
}

// 0 when the bytes at address can be read, else the probe's errno.
int probe(const void* address) {
    return use_signal_mask_probe() ? signal_mask_probe(address) : process_read_probe(address);
}

}  // namespace

std::uintptr_t readable_until(const void* address) {
    const std::uintptr_t page = page_size();
    const auto start = reinterpret_cast<std::uintptr_t>(address) & ~(page - 1);
    const SavedSystemError kept;
    const int error = probe(reinterpret_cast<const void*>(start));
    // Where no probe is allowed (ENOSYS, EPERM under a seccomp filter), the page is taken as
    // readable, as it was before there was a probe.
    return error == EFAULT ? 0 : start + page;
}

}  // namespace zelvo::platform
