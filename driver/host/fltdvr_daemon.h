// The cv_fltdvr daemon: starts the driver, serves its devices, feeds process
// lifetimes, installs the packet hook while the control device is open (as
// root), and ends cleanly on SIGTERM or SIGINT.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "driver/host/packet_hook.h"
#include "driver/host/socket_provider.h"

namespace cv::drv {
struct DriverState;
}
namespace cv::kern {
class IoManager;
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
    // Makes the provider of the programs' sockets, given the driver's state
    // and the packet hook (null when there is none); required.
    std::function<std::unique_ptr<SocketProvider>(kern::IoManager&, drv::DriverState&, PacketHook*)>
        make_socket_provider;
};

// Runs until SIGTERM or SIGINT; the exit status of the process.
int RunDaemon(const DaemonOptions& options);

}  // namespace cv::host
