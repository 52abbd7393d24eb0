// The eBPF provider as the daemon's socket provider: every program in the
// scope's cgroup v2 folder decided through the seccomp provider's socket
// layer, beside the programs cv_run hands over (which the kernel programs
// leave to it). Without root or the kernel's support it serves cv_run
// programs alone and says why once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "driver/host/packet_hook.h"
#include "driver/host/socket_provider.h"

namespace cv::kern {
class IoManager;
}
namespace cv::drv {
struct DriverState;
}

namespace cv::daemon {

struct EbpfScope {
    std::string cgroup;  // the folder; empty: the cgroup v2 root
    bool privileged = false;
    uint32_t hold_mark = 0;  // the packet hook's mark of held handshakes; 0: none
};

std::unique_ptr<host::SocketProvider> MakeEbpfService(kern::IoManager& io, drv::DriverState& state,
                                                      host::PacketHook* hook, EbpfScope scope);

}  // namespace cv::daemon
