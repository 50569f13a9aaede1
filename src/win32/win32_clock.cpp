#include <windows.h>

#include "platform/clock.h"
#include "platform/hot_path.h"

namespace zelvo::platform {

ZELVO_HOT_PATH Nanos monotonic_now() {
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<Nanos>(now.QuadPart / frequency * 1'000'000'000 +
                              now.QuadPart % frequency * 1'000'000'000 / frequency);
}

}  // namespace zelvo::platform
