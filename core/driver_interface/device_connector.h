// The driver session's connection to the daemon: the control and info
// devices and the driver's events in the driver object directory.
#pragma once

#include <memory>
#include <string>

#include "core/driver_interface/control_device.h"

namespace cv {

class DeviceConnector : public DriverConnector {
  public:
    // dir: the driver object directory (empty: found as every client finds it).
    explicit DeviceConnector(std::string dir = {}) : dir_(std::move(dir)) {}

    std::unique_ptr<ControlDevice> OpenControlDevice() override;
    std::unique_ptr<ControlDevice> OpenInfoDevice() override;
    std::unique_ptr<Waitable> OpenDriverEvent(const std::string& name) override;

    // Why the last OpenControlDevice failed, as a sentence for the user;
    // "" when it succeeded.
    std::string ControlOpenFailure() const;
    // The last OpenControlDevice failed because the daemon, running, refused
    // (no permission, or a session open already).
    bool ControlOpenRefused() const { return control_failed_ && control_refused_; }

  private:
    std::string dir_;
    bool control_failed_ = false;
    bool control_refused_ = false;
};

}  // namespace cv
