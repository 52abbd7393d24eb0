// The hosted driver: its I/O manager (where the seccomp provider puts the
// transports), shared state, driver object, and the start and clean-up.
#pragma once

#include "common/nt_status.h"
#include "driver/dispatch/filter_device.h"
#include "driver/kernel/device.h"
#include "driver/kernel/io_manager.h"
#include "driver/state/driver_state.h"

namespace cv::host {

struct HostedDriver {
    HostedDriver() {
        object.io = &io;
        object.extension = &filter;
    }
    HostedDriver(const HostedDriver&) = delete;
    HostedDriver& operator=(const HostedDriver&) = delete;

    // DriverEntry; state.host must be set, and the transports be on io.
    NTSTATUS Start();
    // The clean-up; the transports are left without the filter.
    void Stop();

    kern::IoManager io;
    drv::DriverState state;
    drv::FilterDriver filter{state};
    kern::DriverObject object;
    bool started = false;
};

}  // namespace cv::host
