// --simulate: the device played in-process, on a pseudo-terminal the tool then opens as its
// port, with every transfer shown on stderr. Only where the platform has pseudo-terminals.
#pragma once

#include <memory>
#include <string>

#include "fault_modes.h"

namespace zelvo::cli {

class SimulatedDevice {
  public:
    virtual ~SimulatedDevice() = default;
    virtual const std::string& port() const = 0;
};

// Whether --simulate is offered here.
bool can_simulate();

// Starts the device, shaped by the fault modes; throws std::system_error when it cannot.
std::unique_ptr<SimulatedDevice> start_simulated_device(const sim::FaultModes& modes);

}  // namespace zelvo::cli
