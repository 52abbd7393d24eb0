// The capture devices the options window lists: the capture library's
// device list (capture::ListCaptureDevices, the list the "adapter" setting
// indexes), in its order, each by its description or, without one, its name.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace cv {

// nullopt when the device list cannot be had.
std::optional<std::vector<std::string>> CaptureDeviceNames();

}  // namespace cv
