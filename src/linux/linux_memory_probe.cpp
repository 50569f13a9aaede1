// Linux backend: probes a page by having the kernel copy a few bytes of it, which reports EFAULT
// instead of faulting when the page is not mapped or not readable.
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/error_values.h"
#include "platform/hot_path.h"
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

int process_read_probe(const void* address) {
    char byte = 0;
    iovec local{&byte, 1};
    iovec remote{const_cast<void*>(address), 1};
    return ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) == 1 ? 0 : errno;
}

// A page mapped readable with nothing behind it (an empty memory file's), or nullptr: the kernel
// faults on it, while tools that keep their own map of the process (valgrind, qemu-user) take
// it for readable memory.
void* page_past_the_end_of_a_file() {
    // The system call itself: glibc before 2.27 has no wrapper for it.
    const int file =
        static_cast<int>(::syscall(SYS_memfd_create, "zelvo-memory-probe", MFD_CLOEXEC));
    if (file < 0) {
        return nullptr;
    }
    void* page = ::mmap(nullptr, page_size(), PROT_READ, MAP_SHARED, file, 0);
    ::close(file);
    return page == MAP_FAILED ? nullptr : page;
}

// A page mapped with no access, or nullptr: refused by the kernel and by those tools alike.
void* inaccessible_page() {
    void* page = ::mmap(nullptr, page_size(), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return page == MAP_FAILED ? nullptr : page;
}

// Whether `probe` says EFAULT for `page` (which it unmaps).
bool refuses(int (*probe)(const void*), void* page) {
    if (page == nullptr) {
        return false;
    }
    const bool refused = probe(page) == EFAULT;
    ::munmap(page, page_size());
    return refused;
}

// Whether process_vm_readv is carried out by the kernel here: it reads readable bytes and says
// EFAULT for a file's page past its end. qemu-user has no such call; a seccomp filter may
// refuse it.
bool process_read_probe_works() {
    static const unsigned char readable[1] = {};
    return process_read_probe(readable) == 0 &&
           refuses(process_read_probe, page_past_the_end_of_a_file());
}

// Whether the signal-mask probe works here: EINVAL for memory that can be read, EFAULT for a
// page that cannot. The page it is shown must be one nobody faults on but the kernel's copy.
// Where the kernel serves process_vm_readv, a file's page past its end: valgrind sees mapped
// memory, reports nothing and (checking `how` before it reads) fails the test, so the process
// read is used under it. Where that call is missing (qemu-user, which would read a file's page
// itself and fault inside the emulator), a page with no access, which the emulator refuses from
// its own map as the kernel does; valgrind, which would report that page, has the call.
bool signal_mask_probe_works(bool kernel_serves_process_reads) {
    static const unsigned char readable[64] = {};
    if (signal_mask_probe(readable) != EINVAL) {
        return false;
    }
    return refuses(signal_mask_probe, kernel_serves_process_reads ? page_past_the_end_of_a_file()
                                                                  : inaccessible_page());
}

// Chosen once; threads that race here choose the same.
bool use_signal_mask_probe() {
    static std::atomic<Probe> chosen{Probe::kUnknown};
    Probe probe = chosen.load(std::memory_order_relaxed);
    if (probe == Probe::kUnknown) {
        probe = signal_mask_probe_works(process_read_probe_works()) ? Probe::kSignalMask
                                                                    : Probe::kProcessRead;
        chosen.store(probe, std::memory_order_relaxed);
    }
    return probe == Probe::kSignalMask;
}

// 0 when the bytes at address can be read, else the probe's errno.
int probe(const void* address) {
    return use_signal_mask_probe() ? signal_mask_probe(address) : process_read_probe(address);
}

}  // namespace

ZELVO_HOT_PATH std::uintptr_t readable_until(const void* address) {
    const std::uintptr_t page = page_size();
    const auto start = reinterpret_cast<std::uintptr_t>(address) & ~(page - 1);
    const SavedSystemError kept;
    const int error = probe(reinterpret_cast<const void*>(start));
    // Where no probe is allowed (ENOSYS, EPERM under a seccomp filter), the page is taken as
    // readable, as it was before there was a probe.
    return error == EFAULT ? 0 : start + page;
}

}  // namespace zelvo::platform
