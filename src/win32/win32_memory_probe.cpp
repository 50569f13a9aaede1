// Win32 backend: asks the memory manager whether a page is committed and readable.
#include <windows.h>

#include "platform/hot_path.h"
#include "platform/memory_probe.h"

namespace zelvo::platform {

ZELVO_HOT_PATH std::uintptr_t readable_until(const void* address) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(address, &info, sizeof info) != sizeof info || info.State != MEM_COMMIT) {
        return 0;
    }
    constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY |
                                PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    if ((info.Protect & kReadable) == 0 || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) {
        return 0;
    }
    // The whole region shares these attributes.
    return reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize;
}

}  // namespace zelvo::platform
