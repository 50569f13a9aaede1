// Wake-ups that end a wait from another thread, for transfers whose transport has none of its
// own (network connections). They come from a process-wide pool, so a descriptor is held per
// transfer in progress, never per open port: a fleet of open ports costs no more descriptors.
#pragma once

#include "platform/wait.h"

namespace zelvo::platform {

struct Wake;

// A wake-up from the pool, quiet (made when none is free); null when the system gives no
// descriptor for one (the transfer then cannot be ended early).
Wake* take_wake();

// Makes the wake-up's handle readable until it is quieted: every wait on it ends. Safe from any
// thread (on POSIX also from a signal handler).
void signal_wake(Wake* wake);

// Makes it quiet again: its handle is no longer readable.
void quiet_wake(Wake* wake);

// Gives the wake-up back to the pool, quieted.
void give_back_wake(Wake* wake);

// The handle a wait watches for it (readable while it is signalled).
WaitHandle wake_handle(const Wake* wake);

// Whether one wake-up may serve several waits at once, each watching it with
// wait_set_add_edge and none quieting it (true on Linux: an eventfd shows every signal to every
// epoll that watches it edge-triggered). Where false, each wait takes a wake-up of its own.
bool wake_serves_many_waits();

// In the child of a fork(): the pool's lock starts again unlocked (a thread of the parent may
// have held it); the parent's wake-ups are never handed out there.
void reset_wakes_in_fork_child();

}  // namespace zelvo::platform
