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
namespace cv::seccomp {
class SeccompProvider;
}

namespace cv::daemon {

// Its UDP sockets' receive filters come from the rules in state. inner, when
// given, is set to the provider inside (for a provider built on its layer).
std::unique_ptr<host::SocketProvider> MakeSeccompService(
    kern::IoManager& io, drv::DriverState& state, host::PacketHook* hook,
    seccomp::SeccompProvider** inner = nullptr);

}  // namespace cv::daemon
