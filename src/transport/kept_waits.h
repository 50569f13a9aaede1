// Wait sets kept from one shared wait to the next, so that a host polling the same ports round
// after round registers each port's input once, not once a round. A source is registered in at
// most one kept set, under the slot it had there; its registration goes before its descriptor
// is closed (forget_kept_registration), so no kept set ever holds a descriptor under a name
// that is not its own. Where registering costs nothing worth keeping (the platform says so),
// every wait is made for its call alone.
#pragma once

#include <cstddef>

#include "platform/wait.h"
#include "transport/window_timing.h"

namespace zelvo::transport {

struct KeptWait;

// A wait set for the windows of one call, slots 0 to count - 1 (each with tags 2 * slot and
// 2 * slot + 1) and the wait's own wake-up under wake_tag(); null with the system's error set
// when the system refuses one. Kept: the set that first was last registered in, if no other
// call has it now, else a free one, else a new one; not kept: a new one for this call alone.
KeptWait* take_wait(WindowSource* first, std::size_t count);
platform::WaitSet& wait_set_of(KeptWait& wait);
std::size_t wake_tag(const KeptWait& wait);

// Watches source's input under slot's first tag for this call, kept for the next where the wait
// is; false with the system's error set when the system refuses.
bool watch_input(KeptWait& wait, std::size_t slot, WindowSource& source,
                 platform::WaitHandle input);

// Stops watching whatever input is under slot: a window that has ended while its input goes on
// arriving, or a source of an earlier call that is not in this one.
void stop_watching_input(KeptWait& wait, std::size_t slot);

// Watches source's wake-up under slot's second tag, after watch_input for the same slot. A
// wake-up that lasts (WaitTarget::wake_lasts) is kept with the input where the wait is kept:
// the result is then kept; any other is for this call only, and the caller removes it.
enum class WatchedWake { failed, for_this_call, kept };
WatchedWake watch_wake(KeptWait& wait, std::size_t slot, WindowSource& source,
                       platform::WaitHandle wake, bool lasts);

// Stops watching a kept wake-up under slot, if one is there: signalled while no window of this
// call waits on it (its window ended, or its source is not in this call).
void stop_watching_kept_wake(KeptWait& wait, std::size_t slot);

// Ends the call's use of the wait: a kept one waits for the next call, with its inputs still
// registered; another is freed.
void give_back_wait(KeptWait* wait);

// Before source's descriptor is closed: takes its registration out of the kept set it is in.
void forget_kept_registration(WindowSource& source);

// In the child of a fork(): the kept sets are the parent's (a child's epoll descriptor is the
// same instance as its parent's), so the child lets go of them without touching them.
void reset_kept_waits_in_fork_child();

}  // namespace zelvo::transport
