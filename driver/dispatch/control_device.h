// The control and info devices: their open, close and device-control entry
// points, which the host serves to its clients. Their state is the shared
// state's (ControlDeviceState).
#pragma once

#include <cstdint>
#include <span>

#include "common/nt_status.h"

namespace cv::drv {

struct DriverState;

enum class DeviceKind : uint8_t { Control, Info };

struct DeviceAnswer {
    NTSTATUS status;
    uint32_t information;  // output bytes written
};

// Opening the control device a second time while it is open gives
// STATUS_ACCESS_DENIED; the info device admits any number of handles.
NTSTATUS DeviceOpen(DriverState& state, DeviceKind device);
void DeviceClose(DriverState& state, DeviceKind device);
// One device-control request: code, input bytes, output buffer of the
// caller's capacity. Runs at Passive level on any thread.
DeviceAnswer DeviceControl(DriverState& state, DeviceKind device, uint32_t code,
                           std::span<const uint8_t> input, std::span<uint8_t> output);

}  // namespace cv::drv
