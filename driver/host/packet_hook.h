// The packet hook the host installs for the driver while the control device
// is open. Installation failures are not reported to the driver.
#pragma once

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
};

}  // namespace cv::host
