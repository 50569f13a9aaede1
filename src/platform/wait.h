// One wait on many ports' descriptors at once, for read windows that run at the same time. The
// wait reports only what became ready, so a round's cost follows the input that arrives, not
// the number of ports watched (epoll on Linux; Windows polls its sockets).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/clock.h"

namespace zelvo::platform {

// A descriptor on POSIX, a socket on Windows.
using WaitHandle = std::intptr_t;
inline constexpr WaitHandle kNoWaitHandle = -1;

// What one wait found for one handle, named by the tag it was added with.
struct WaitEvent {
    std::size_t tag = 0;
    bool readable = false;  // input may be read
    bool hung_up = false;   // the handle failed or hung up, with nothing to read
};

// The handles of one call, each under a tag below the count given to wait_set_open.
struct WaitSet;

// A set for tags 0 to tags - 1, or null with the system's error set (out of memory, or no
// descriptor left for the wait itself: the one descriptor it takes beside the ports' own).
WaitSet* wait_set_open(std::size_t tags);

// Watches handle for input under tag; false with the system's error set.
bool wait_set_add(WaitSet& set, std::size_t tag, WaitHandle handle);

// Watches handle under tag for each time it is made readable, shown once each time without
// being read: a wake-up several waits watch at once (see wake_serves_many_waits), none of which
// may quiet it for the others. Where the system cannot, as wait_set_add.
bool wait_set_add_edge(WaitSet& set, std::size_t tag, WaitHandle handle);

// Stops watching the handle under tag (one that was added and not removed since).
void wait_set_remove(WaitSet& set, std::size_t tag);

// Waits until a handle shows events or the deadline passes: the number of events written to
// events (at most max), 0 at the deadline, -1 on failure (the system's error set). Signals and
// early wake-ups wait again for the same deadline.
int wait_set_wait(WaitSet& set, WaitEvent* events, std::size_t max, Nanos deadline);

// Frees the set and its descriptor, the system's error value kept.
void wait_set_close(WaitSet* set);

// Whether adding and removing a handle is a system call each (epoll), so that a set is worth
// keeping from one wait to the next with its handles in it; false where a wait hands the
// system its whole list anyway (WSAPoll). Where true, the set's adds and removes may come from
// any thread, also while another thread waits on it.
bool wait_set_registration_costs_a_call();

}  // namespace zelvo::platform
