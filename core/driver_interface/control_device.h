// What a driver session talks to: the control device and the driver's named
// events. The session uses only these, so tests run it on a recording device
// and the program on the daemon's devices.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/wait.h"

namespace cv {

class ControlDevice {
  public:
    virtual ~ControlDevice() = default;
    // One device-control call, safe from several threads. true when the driver
    // answered success; returned is then the output length.
    virtual bool Control(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out,
                         uint32_t& returned) = 0;
    // Cancels pending calls; every later call fails.
    virtual void Cancel() = 0;
};

class DriverConnector {
  public:
    virtual ~DriverConnector() = default;
    // Opens the control device; nullptr when it cannot be opened.
    virtual std::unique_ptr<ControlDevice> OpenControlDevice() = 0;
    // Opens the info device; nullptr when it cannot be opened.
    virtual std::unique_ptr<ControlDevice> OpenInfoDevice() = 0;
    // Opens a named event the driver created; nullptr when it is missing.
    virtual std::unique_ptr<Waitable> OpenDriverEvent(const std::string& name) = 0;
};

}  // namespace cv
