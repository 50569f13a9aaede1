// Why a port could not be opened, said so that the user knows what to do next: who owns the
// device, which program holds it, which ports exist.
#pragma once

#include <string>

namespace zelvo::cli {

// The advice for a failed open of port with the system's error (errno, or a Windows error
// code), one or more lines; empty when there is nothing to add to the library's reason.
std::string open_failure_advice(const std::string& port, int error);

// Whether the system's error says another program holds the port.
bool is_busy_error(int error);

// "the serial ports of this machine:" and one line a port, for a name that does not exist.
std::string serial_ports_advice();

}  // namespace zelvo::cli
