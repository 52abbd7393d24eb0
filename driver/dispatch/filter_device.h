// What the driver keeps per device it creates: the three filter devices on top
// of the transports, and the control and info devices. Held in the device's
// extension; the driver object's extension is the FilterDriver.
#pragma once

#include <cstdint>

#include "driver/kernel/device.h"

namespace cv::drv {

struct DriverState;

enum class DriverDeviceKind : uint8_t { Filter, Control, Info };

struct DriverDevice {
    DriverDeviceKind kind = DriverDeviceKind::Filter;
    DriverState* state = nullptr;
    uint32_t protocol = 0;  // filter devices: 6, 17 or 0 by the transport below
};

// The driver's devices and their extensions. The host creates it around the
// driver's shared state and hangs it on the driver object before DriverEntry.
struct FilterDriver {
    explicit FilterDriver(DriverState& s) : state(s) {}
    FilterDriver(const FilterDriver&) = delete;
    FilterDriver& operator=(const FilterDriver&) = delete;

    DriverState& state;
    kern::Device* control = nullptr;
    kern::Device* info = nullptr;
    kern::Device* filters[3] = {};  // on \Device\Tcp, \Device\Udp, \Device\RawIp
    kern::Device* lowers[3] = {};   // the transport devices they are attached on
    DriverDevice control_ext{DriverDeviceKind::Control};
    DriverDevice info_ext{DriverDeviceKind::Info};
    DriverDevice filter_ext[3];
};

inline DriverDevice* DriverDeviceOf(const kern::Device& device) {
    return static_cast<DriverDevice*>(device.extension);
}

}  // namespace cv::drv
