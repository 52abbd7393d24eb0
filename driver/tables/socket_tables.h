// Creation and clean-up of the driver's four socket tables in its shared
// state, and the info-device enumerations over them.
#pragma once

#include <cstdint>
#include <span>

#include "common/nt_status.h"

namespace cv::drv {

struct DriverState;

// Start step: the object and context tables (empty), and the enumerations.
// STATUS_INSUFFICIENT_RESOURCES with nothing kept when the pool is out.
NTSTATUS CreateObjectTables(DriverState& state);
// Start step: the listen and connection tables (empty) and the cleanup thread.
NTSTATUS CreateConnectionTables(DriverState& state);
// Clean-up after a failed start, for whatever was created: the cleanup
// thread is stopped (freeing every closed entry), the object table torn down
// (callbacks handed back, connections disconnected), then every table freed.
void DestroySocketTables(DriverState& state);

// IOCTL_CMD_ENUM_LISTEN and IOCTL_CMD_ENUM_TCP.
NTSTATUS EnumerateListen(DriverState& state, std::span<uint8_t> out, uint32_t* written);
NTSTATUS EnumerateTcp(DriverState& state, std::span<uint8_t> out, uint32_t* written);

}  // namespace cv::drv
