// Windows has no pseudo-terminals to play the device on: run zelvo-sim on a Linux machine (or
// WSL) and reach it through a COM port or a network serial server instead.
#include <system_error>

#include "simulated_device.h"

namespace zelvo::cli {

bool can_simulate() {
    return false;
}

std::unique_ptr<SimulatedDevice> start_simulated_device(const sim::FaultModes&) {
    throw std::system_error(std::make_error_code(std::errc::function_not_supported),
                            "no pseudo-terminals on Windows");
}

}  // namespace zelvo::cli
