// The session's side of a held connection, called on the control device of
// a driver running in the test process: the request waiting, the answer.
#pragma once

#include <cstring>
#include <optional>
#include <vector>

#include "common/flt_records.h"
#include "common/ioctl_codes.h"
#include "driver/dispatch/control_device.h"

namespace cv::drv::testing {

struct RequestReply {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    std::optional<flt_request> request;  // none when no request waits or the call failed
};

// IOCTL_CMD_GET_REQUEST.
inline RequestReply GetRequest(DriverState& state) {
    std::vector<uint8_t> out(sizeof(flt_request));
    DeviceAnswer a = DeviceControl(state, DeviceKind::Control, IOCTL_CMD_GET_REQUEST, {}, out);
    RequestReply reply{a.status, std::nullopt};
    if (a.status == STATUS_SUCCESS && a.information != 0) {
        flt_request r;
        std::memcpy(&r, out.data(), sizeof r);
        reply.request = r;
    }
    return reply;
}

// IOCTL_CMD_SET_ANSWER for request `id`.
inline NTSTATUS SetAnswer(DriverState& state, uint32_t id, uint32_t answer) {
    flt_answer a{id, answer};
    std::vector<uint8_t> in(sizeof a);
    std::memcpy(in.data(), &a, sizeof a);
    return DeviceControl(state, DeviceKind::Control, IOCTL_CMD_SET_ANSWER, in, {}).status;
}

}  // namespace cv::drv::testing
