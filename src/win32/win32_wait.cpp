// Win32 backend of the wait set: WSAPoll over the sockets of the call's network ports (a local
// port's windows are timed by its driver and never share a wait). Removing a socket moves the
// last one into its place, so a pass polls only the windows still open.
#include <winsock2.h>

#include <cstdint>

#include "platform/error_values.h"
#include "platform/heap_object.h"
#include "platform/hot_path.h"
#include "platform/owned_array.h"
#include "platform/wait.h"
#include "win32/win32_wait_ms.h"

namespace zelvo::platform {

struct WaitSet {
    explicit WaitSet(std::size_t tags) : polled(tags), tag_at(tags), position(tags) {}

    OwnedArray<WSAPOLLFD> polled;      // the watched sockets, packed from the front
    OwnedArray<std::size_t> tag_at;    // the tag of each polled entry
    OwnedArray<std::size_t> position;  // each tag's entry in polled
    std::size_t count = 0;
};

WaitSet* wait_set_open(std::size_t tags) {
    WaitSet* set = new_object<WaitSet>(tags);
    if (set != nullptr &&
        (!set->polled.allocated() || !set->tag_at.allocated() || !set->position.allocated())) {
        delete_object(set);
        set_out_of_memory_error();
        return nullptr;
    }
    return set;
}

bool wait_set_add(WaitSet& set, std::size_t tag, WaitHandle handle) {
    set.polled[set.count] = WSAPOLLFD{static_cast<SOCKET>(handle), POLLRDNORM, 0};
    set.tag_at[set.count] = tag;
    set.position[tag] = set.count++;
    return true;
}

ZELVO_HOT_PATH bool wait_set_add_edge(WaitSet& set, std::size_t tag, WaitHandle handle) {
    return wait_set_add(set, tag, handle);  // WSAPoll has no edges
}

ZELVO_HOT_PATH void wait_set_remove(WaitSet& set, std::size_t tag) {
    const std::size_t at = set.position[tag];
    const std::size_t last = --set.count;
    set.polled[at] = set.polled[last];
    set.tag_at[at] = set.tag_at[last];
    set.position[set.tag_at[at]] = at;
}

ZELVO_HOT_PATH int wait_set_wait(WaitSet& set, WaitEvent* events, std::size_t max, Nanos deadline) {
    for (;;) {
        const int ms = wait_ms(deadline);
        if (ms == 0) {
            return 0;
        }
        if (set.count == 0) {
            Sleep(static_cast<DWORD>(ms));  // nothing to watch: only the deadline
            continue;
        }
        const int ready = WSAPoll(set.polled.data(), static_cast<ULONG>(set.count), ms);
        if (ready < 0) {
            return -1;
        }
        int shown = 0;
        for (std::size_t i = 0; i < set.count && ready > 0 && static_cast<std::size_t>(shown) < max;
             ++i) {
            const SHORT revents = set.polled[i].revents;
            if (revents != 0) {
                events[shown].tag = set.tag_at[i];
                events[shown].readable = (revents & POLLRDNORM) != 0;
                events[shown].hung_up = (revents & POLLRDNORM) == 0;
                ++shown;
            }
        }
        if (shown > 0) {
            return shown;
        }
    }
}

ZELVO_HOT_PATH bool wait_set_registration_costs_a_call() {
    return false;
}

void wait_set_close(WaitSet* set) {
    delete_object(set);
}

}  // namespace zelvo::platform
