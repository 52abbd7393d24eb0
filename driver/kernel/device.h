// Driver objects and devices. A device belongs to a driver, whose dispatch
// table routes each major function; a device may be attached on top of
// another one, and requests sent to the lower one's name then reach the top
// of its stack first.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/nt_status.h"
#include "driver/kernel/request.h"

namespace cv::kern {

class Device;
class IoManager;

using DispatchRoutine = NTSTATUS (*)(Device& device, Request& request);

struct DriverObject {
    std::array<DispatchRoutine, kMajorFunctionCount> major_function{};
    IoManager* io = nullptr;    // the I/O manager that loaded the driver
    void* extension = nullptr;  // the driver's own state
};

inline constexpr uint32_t DO_DIRECT_IO = 0x00000010;

class Device {
  public:
    Device(DriverObject* driver, std::string name, bool exclusive)
        : driver_(driver), name_(std::move(name)), exclusive_(exclusive) {}
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    DriverObject* driver() const { return driver_; }
    const std::string& name() const { return name_; }  // empty for an unnamed device
    bool exclusive() const { return exclusive_; }
    Device* lower() const { return lower_; }  // the device this one is attached on
    Device* upper() const { return upper_; }  // the device attached on this one

    uint32_t flags = 0;
    void* extension = nullptr;  // the owning driver's per-device state

  private:
    friend class IoManager;
    DriverObject* driver_;
    std::string name_;
    bool exclusive_;
    Device* lower_ = nullptr;
    Device* upper_ = nullptr;
};

// Sends the request to the device's driver. The first device an open is
// sent to becomes its transport object's device. A driver without a routine for
// the major function completes it with STATUS_INVALID_DEVICE_REQUEST.
NTSTATUS CallDriver(Device& device, Request& request);

}  // namespace cv::kern
