// Start and end of the hosted driver: every table up before the devices are
// served, everything freed after the last client is gone.
#pragma once

#include "common/nt_status.h"
#include "driver/driver_state.h"

namespace cv::host {

NTSTATUS StartDriver(drv::DriverState& state);
void StopDriver(drv::DriverState& state);

}  // namespace cv::host
