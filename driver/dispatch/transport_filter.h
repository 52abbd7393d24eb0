// The driver's single dispatch routine, for every request of every major
// function on every device it created: the three filter devices above the
// transports, and the control and info devices.
//
// On a filter device: create = process-name check, then registration of the
// object by the open's extended attribute; cleanup = the object's record goes;
// device control = a user-mode transport request, translated at Passive level
// and handled like an internal one (the fast-send entry point it hands out is
// replaced by a counting one); internal device control = the request handlers;
// anything else passes.
#pragma once

#include "common/nt_status.h"
#include "driver/kernel/device.h"
#include "driver/kernel/request.h"

namespace cv::drv {

NTSTATUS DriverDispatch(kern::Device& device, kern::Request& request);

// Passes every request to the device below unchanged (a filter being removed).
NTSTATUS PassThroughDispatch(kern::Device& device, kern::Request& request);

}  // namespace cv::drv
