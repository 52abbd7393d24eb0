/*
 * Brings the driver up and down around one DriverObject; Stop cleans up only after a Start that
 * succeeded, so a repeated call does nothing.
 */
#include "driver/host/driver_start.h"

#include "driver/driver_entry.h"

namespace cv::host {

namespace {
constexpr const char* kRegistryPath =
    "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\cv_fltdvr";
}

NTSTATUS HostedDriver::Start() {
    NTSTATUS status = drv::DriverEntry(&object, kRegistryPath);
    started = NT_SUCCESS(status);
    return status;
}

void HostedDriver::Stop() {
    if (!started)
        return;
    drv::CleanUpDriver(&object);
    started = false;
}

}  // namespace cv::host
