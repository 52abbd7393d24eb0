// Names of the driver's devices and events and of the program's named objects.
#pragma once

namespace cv {

// Devices (socket files in the driver object directory).
inline constexpr const char* kControlDeviceName = "cv_flt_dvc";
inline constexpr const char* kInfoDeviceName = "cv_flt_dvc_nfo";
inline constexpr const char* kAttachSocketName = "cv_flt_attach";
// The listener holder of supervised programs (kept across daemon restarts).
inline constexpr const char* kHoldSocketName = "cv_flt_hold";
// How long the holder waits for the next daemon, and that daemon for a
// session, while supervised programs' calls wait; a session that lost its
// daemon retries its open for as long.
inline constexpr int kRestartBoundSeconds = 10;
// The paths user mode names the devices by.
inline constexpr const char* kControlDevicePath = "\\\\.\\cv_flt_dvc";
inline constexpr const char* kInfoDevicePath = "\\\\.\\cv_flt_dvc_nfo";

// Events created by the driver (FIFOs in the driver object directory).
inline constexpr const char* kDispatcherEventName = "cv_flt_dvr_dispatcher";
inline constexpr const char* kRequesterEventName = "cv_flt_drv_requester";

// Lock events of the program (lock files in the session object directory).
inline constexpr const char* kFiltersLockName = "cv_filters_event";
inline constexpr const char* kPopupsLockName = "cv_popups_event";
inline constexpr const char* kSecurityLockName = "cv_security_event";
inline constexpr const char* kTrafficLockName = "cv_traffic_event";

// In-process session events.
inline constexpr const char* kExitEventName = "cv_exit_event";
inline constexpr const char* kUiEventName = "cv_ui_event";

}  // namespace cv
