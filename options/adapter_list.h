// The capture devices the options window lists: the capture library's
// device list (capture::ListCaptureDevices, the list the "adapter" setting
// indexes), in its order, each by its interface name and IPv4 address.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "capture/capture_device.h"

namespace cv {

// "eth0 (192.168.1.5)"; the name alone for an interface without an address.
inline std::string AdapterText(const capture::CaptureDevice& device) {
    return device.address.empty() ? device.name : device.name + " (" + device.address + ")";
}

// nullopt when the device list cannot be had.
std::optional<std::vector<std::string>> CaptureDeviceNames();

}  // namespace cv
