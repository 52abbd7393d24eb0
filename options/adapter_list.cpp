/*
 * Turns the capture library's device list into display texts and passes a failed listing on as
 * nullopt, distinct from an empty list.
 */
#include "options/adapter_list.h"

#include "capture/capture_device.h"

namespace cv {

std::optional<std::vector<std::string>> CaptureDeviceNames() {
    auto devices = capture::ListCaptureDevices();
    if (!devices)
        return std::nullopt;
    std::vector<std::string> names;
    for (const capture::CaptureDevice& d : *devices)
        names.push_back(AdapterText(d));
    return names;
}

}  // namespace cv
