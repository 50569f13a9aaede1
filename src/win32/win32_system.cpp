// Win32 backend: the process id; Windows has no fork().
#include <windows.h>

#include "platform/hot_path.h"
#include "platform/system.h"

namespace zelvo::platform {

long current_process_id() {
    return static_cast<long>(GetCurrentProcessId());
}

ZELVO_HOT_PATH unsigned long fork_generation() {
    return 0;
}

void call_in_fork_child(void (*)()) {}

}  // namespace zelvo::platform
