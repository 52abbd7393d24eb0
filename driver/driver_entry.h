// The driver's start. Every table exists before the filter devices are
// attached (last), so no request reaches the driver before it can decide it.
// A failed step undoes every earlier one and fails the start with its status;
// the transports are then left without the filter. Once started the driver
// stays: nothing is torn down at run time.
//
// Order: counters; object and context tables; process list, chains (chain 0 =
// the start-up rule, active), event queue; listen and connection tables and
// the cleanup thread; the dispatch routine for every major function but
// plug-and-play; the control device \Device\cv_flt_dvc (exclusive) and its
// link, the info device \Device\cv_flt_dvc_nfo and its link; a filter device
// attached on \Device\Tcp, \Device\Udp and \Device\RawIp, in this order.
#pragma once

#include <string_view>

#include "common/nt_status.h"
#include "driver/dispatch/filter_device.h"
#include "driver/kernel/device.h"
#include "driver/kernel/transport_core.h"

namespace cv::drv {

inline constexpr const char* kControlDeviceKernelName = "\\Device\\cv_flt_dvc";
inline constexpr const char* kControlDeviceLink = "\\??\\cv_flt_dvc";
inline constexpr const char* kInfoDeviceKernelName = "\\Device\\cv_flt_dvc_nfo";
inline constexpr const char* kInfoDeviceLink = "\\??\\cv_flt_dvc_nfo";
using kern::kTransportDeviceNames;

// driver->io is the I/O manager that holds the transports; driver->extension
// the FilterDriver around the driver's state (host already set).
NTSTATUS DriverEntry(kern::DriverObject* driver, std::string_view registry_path);

// The clean-up of a failed start, for whatever exists; also usable by a host
// that ends (it leaves the transports without the filter). A host closes the
// control device first (releasing held connects), and its transports must
// have completed every request they still hold: completion hooks of the
// filter must not run once it is gone.
void CleanUpDriver(kern::DriverObject* driver);

}  // namespace cv::drv
