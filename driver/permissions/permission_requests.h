// Process permission requests, driver side. Two things bind filtering to the
// user: a socket open of a process the driver has no name for waits (at most
// 5 seconds) until the client names it, and an outgoing TCP connect of a
// program without its own chain that a catch-all rule allows is held until the
// client answers it (IOCTL_CMD_GET_REQUEST / IOCTL_CMD_SET_ANSWER).
//
// A held connect ends exactly once, by whichever takes it off the held list:
// the answer (deny completes it as refused, allow passes it down), the
// socket layer's cancellation (completed as cancelled), or the client's close
// (released as allowed). A request found cancelled when its cancel routine is
// taken back is completed as cancelled.
#pragma once

#include <cstdint>

#include "common/nt_status.h"
#include "driver/decisions/decision_record.h"
#include "driver/kernel/device.h"
#include "driver/kernel/request.h"

namespace cv::drv {

struct DriverState;

// The wait of a name request, in 100 ns units (5 seconds).
inline constexpr uint64_t kNameRequestTimeout = 50'000'000;

// At the open of a transport object, in the opening thread (Passive level):
// STATUS_SUCCESS when the open may go on, else the open is denied.
NTSTATUS RequestProcessName(DriverState& state);

// Whether an allowed connect with this record is to be held.
bool ShouldHoldConnect(const DriverState& state, const DecisionRecord& record);

// Holds the connect: the request stays pending, the requester event is set.
// Returns STATUS_PENDING, or what passing it down returned when no entry
// could be allocated. hook and record are what it goes down with once allowed.
NTSTATUS HoldConnect(DriverState& state, kern::Device& filter, kern::Request& request,
                     kern::CompletionRoutine hook, DecisionRecord* record);

// Installs the completion of held requests in the control device's state.
void InitializePermissionRequests(DriverState& state);

}  // namespace cv::drv
