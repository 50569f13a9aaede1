// The processor's prefetch for writing, looked up once at load: a global of this one file, so
// that its dynamic initialisation needs no guard (the library links no C++ runtime).
#include "platform/prefetch.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>

namespace zelvo::platform {
namespace {

// The extended features' PRFCHW bit.
bool has_prefetch_for_ownership() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(0x80000001u, &a, &b, &c, &d) != 0 && (c & (1u << 8)) != 0;
}

}  // namespace

const bool kPrefetchForOwnership = has_prefetch_for_ownership();

}  // namespace zelvo::platform
#endif
