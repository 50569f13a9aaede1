// What the child of a fork() resets before it may call the library.
#include "serial/default_port.h"
#include "serial/handle_table.h"
#include "serial/port.h"

namespace zelvo::serial {

void reset_in_fork_child_process() {
    reset_default_port_in_fork_child();
    reset_handle_table_in_fork_child();
}

}  // namespace zelvo::serial
