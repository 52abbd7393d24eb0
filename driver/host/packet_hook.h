// The packet hook the host installs for the driver while the control device
// is open. Installation failures are not reported to the driver.
#pragma once

namespace cv::host {

class PacketHook {
  public:
    virtual ~PacketHook() = default;
    virtual void Install() = 0;
    virtual void Remove() = 0;
};

}  // namespace cv::host
