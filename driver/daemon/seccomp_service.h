// The seccomp provider as the daemon's socket provider: programs started with
// cv_run, their listeners kept across restarts by cv_flt_hold when it lies
// beside the daemon, and the packet hook's hold on their connects.
#pragma once

#include <memory>

#include "driver/host/packet_hook.h"
#include "driver/host/socket_provider.h"

namespace cv::kern {
class IoManager;
}
namespace cv::drv {
struct DriverState;
}

namespace cv::daemon {

// Its UDP sockets' receive filters come from the rules in state.
std::unique_ptr<host::SocketProvider> MakeSeccompService(kern::IoManager& io,
                                                         drv::DriverState& state,
                                                         host::PacketHook* hook);

}  // namespace cv::daemon
