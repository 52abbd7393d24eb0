// The cv_fltdvr daemon: starts the driver, serves its devices, feeds process
// lifetimes, installs the packet hook while the control device is open (as
// root), and ends cleanly on SIGTERM or SIGINT.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "driver/host/packet_hook.h"

namespace cv::drv {
struct DriverState;
}

namespace cv::host {

struct DaemonOptions {
    std::string dir;  // driver object directory
    // The directory is the daemon's own (not an override): its group and
    // mode are set so that members of the daemon's group reach the devices.
    bool own_dir = false;
    bool privileged = false;
    // Makes the packet hook for the driver; null or a null result: none.
    std::function<std::unique_ptr<PacketHook>(drv::DriverState&)> make_packet_hook;
};

// Runs until SIGTERM or SIGINT; the exit status of the process.
int RunDaemon(const DaemonOptions& options);

}  // namespace cv::host
