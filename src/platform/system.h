// Facts of the process, one implementation per backend.
#pragma once

namespace zelvo::platform {

// This process's id. A transport inherited through fork() belongs to the process that opened
// it: in a child it only releases its descriptors, and never purges the line, drops its modem
// lines, clears its exclusivity or wakes the opener's waits.
long current_process_id();

// How many fork()s lie between the process that first opened a port and this one: 0 there, and
// higher in every child (counted from the first call_in_fork_child on). Costs no system call,
// unlike current_process_id(), so a transfer can ask it every time.
unsigned long fork_generation();

// Has handler run in the child after every fork() (POSIX; nothing on Windows). Registered once
// however often it is called.
void call_in_fork_child(void (*handler)());

}  // namespace zelvo::platform
