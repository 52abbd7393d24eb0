#include "driver/host/driver_start.h"

#include "driver/socket_tables.h"

namespace cv::host {

NTSTATUS StartDriver(drv::DriverState& state) {
    NTSTATUS status = drv::CreateObjectTables(state);
    if (!NT_SUCCESS(status))
        return status;
    status = state.InitializeCore();
    if (NT_SUCCESS(status))
        status = drv::CreateConnectionTables(state);
    if (!NT_SUCCESS(status)) {
        drv::DestroySocketTables(state);
        state.ReleaseCore();
    }
    return status;
}

void StopDriver(drv::DriverState& state) {
    drv::DestroySocketTables(state);
    state.ReleaseCore();
}

}  // namespace cv::host
