// A descriptor that turns readable when signalled and stays so until drained: what a terminal
// port's waits watch beside the device, for its interrupt and its cancel. Each system's backend
// folder makes it (linux/: an eventfd).
#pragma once

namespace zelvo::platform {

// The descriptor (close-on-exec, non-blocking), or -1 with errno set.
int open_wake_descriptor();
// Makes it readable; errno is left as it was.
void signal_wake_descriptor(int fd);
// Makes it quiet again; errno is left as it was.
void drain_wake_descriptor(int fd);

}  // namespace zelvo::platform
