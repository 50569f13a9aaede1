// What the child of a fork() resets before it may call the library.
#include "platform/object_memory.h"
#include "platform/wake.h"
#include "serial/default_port.h"
#include "serial/handle_table.h"
#include "serial/port.h"
#include "transport/kept_waits.h"

namespace zelvo::serial {

void reset_in_fork_child_process() {
    reset_default_port_in_fork_child();
    reset_handle_table_in_fork_child();
    platform::reset_wakes_in_fork_child();
    transport::reset_kept_waits_in_fork_child();
    platform::reset_object_memory_in_fork_child();
}

}  // namespace zelvo::serial
