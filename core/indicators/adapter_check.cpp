/*
 * Turns the answers of two injected device queries into one adapter code. The checks run from
 * general to specific and the first failure decides the code, so the device list is not requested
 * when there is no default device.
 */
#include "core/indicators/adapter_check.h"

#include "platform/log_service.h"
#include "platform/main_window_message.h"

namespace cv::indicators {

CaptureDeviceSource SystemCaptureDevices() {
    return {[] { return capture::DefaultCaptureDevice(); },
            [] { return capture::ListCaptureDevices(); }};
}

int CheckAdapter(int adapter_index, const CaptureDeviceSource& devices) {
    if (!devices.default_device()) {
        LogError("ZedivirAduzi: WinPCap is not Available. \n");
        return kErrorNoCaptureDevice;
    }
    auto list = devices.list();
    if (!list || list->empty()) {
        LogError("ZedivirAduzi: Network Interface is not available. \n");
        return kErrorNoAdapter;
    }
    if (!capture::DeviceAtIndex(*list, adapter_index))
        return kErrorAdapterBeyondList;
    return kAdapterUsable;
}

}  // namespace cv::indicators
