// What the driver asks of the process that hosts it: the two named events it
// sets for its client, and the packet hook. Every call may come at Dispatch
// level from any thread and must not block.
#pragma once

namespace cv::drv {

enum class NamedEvent { Dispatcher, Requester };  // cv_flt_dvr_dispatcher, cv_flt_drv_requester

class DriverHost {
  public:
    virtual ~DriverHost() = default;
    // Creates the event, not set. False when it cannot be created.
    virtual bool CreateNamedEvent(NamedEvent event) = 0;
    virtual void SetNamedEvent(NamedEvent event) = 0;
    virtual void CloseNamedEvent(NamedEvent event) = 0;
    // Installation failures are not reported.
    virtual void InstallPacketHook() = 0;
    virtual void RemovePacketHook() = 0;
};

}  // namespace cv::drv
