// The packet hook the host installs for the driver while the control device
// is open. Installation failures are not reported to the driver.
#pragma once

#include <cstdint>
#include <functional>

namespace cv::seccomp {
class ConnectHold;
}

namespace cv::host {

class PacketHook {
  public:
    virtual ~PacketHook() = default;
    virtual void Install() = 0;
    virtual void Remove() = 0;
    // What keeps held connects' handshakes while the hook is installed; null
    // when there is nothing of the kind.
    virtual seccomp::ConnectHold* connect_hold() { return nullptr; }
    // told(the chain's id) whenever the chain in place changes (0: none),
    // for whoever closes it should this daemon die.
    virtual void OnChain(std::function<void(uint32_t)> told) { (void)told; }
    // The chain of a daemon that died, closed meanwhile: replaced at Install,
    // removed when nothing is installed within seconds (no session: no hook)
    // or at Remove.
    virtual void AdoptLeftover(uint32_t chain_id, int seconds) {
        (void)chain_id;
        (void)seconds;
    }
};

}  // namespace cv::host
