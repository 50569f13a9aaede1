/*
 * Joins a device model to a pseudo-terminal line and hands both out as one SimulatedDevice, whose
 * port is the slave end's path.
 */
#include "device_line.h"
#include "device_model.h"
#include "line_log.h"
#include "simulated_device.h"

namespace zelvo::cli {
namespace {

class PtySimulatedDevice final : public SimulatedDevice {
  public:
    explicit PtySimulatedDevice(const sim::FaultModes& modes)
        : device_(sim::make_responder(model_, modes), sim::make_line_log(stderr)) {}
    const std::string& port() const override { return device_.slave_path(); }

  private:
    // Members are destroyed in reverse order, so device_ goes while the model is still alive.
    sim::DeviceModel model_;  // before device_: the responder refers to it
    sim::DeviceLine device_;
};

}  // namespace

bool can_simulate() {
    return true;
}

std::unique_ptr<SimulatedDevice> start_simulated_device(const sim::FaultModes& modes) {
    return std::make_unique<PtySimulatedDevice>(modes);
}

}  // namespace zelvo::cli
