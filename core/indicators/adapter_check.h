// The traffic meter's adapter check, asked by the main window before it
// opens the indicators: 1 when capture can start, 11 when the capture
// library has no default device, 10 when it lists no device, 70 when the
// configured index lies beyond the list.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_device.h"

namespace cv::indicators {

inline constexpr int kAdapterUsable = 1;

struct CaptureDeviceSource {
    std::function<std::optional<std::string>()> default_device;
    std::function<std::optional<std::vector<capture::CaptureDevice>>()> list;
};
// libpcap's.
CaptureDeviceSource SystemCaptureDevices();

int CheckAdapter(int adapter_index, const CaptureDeviceSource& devices);

}  // namespace cv::indicators
