// What the driver asks of the process that hosts it: the two named events it
// sets for its client, and the packet hook. Every call may come at Dispatch
// level from any thread and must not block.
#pragma once

#include <cstdint>
#include <span>

#include "common/nt_status.h"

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
    // The image path of a process into out, NUL-terminated; the bytes written
    // (terminator included) in *length. STATUS_ACCESS_DENIED when the host may
    // not read it either. Called at Passive level only (the info device).
    virtual NTSTATUS ReadImagePath(uint32_t /*pid*/, std::span<uint8_t> /*out*/,
                                   uint32_t* /*length*/) {
        return STATUS_NOT_SUPPORTED;
    }
};

}  // namespace cv::drv
