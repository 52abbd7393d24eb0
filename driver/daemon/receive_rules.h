// The rules that decide the datagrams coming to a supervised program's
// socket, read from the driver's state as its match reads them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>

#include "driver/seccomp/datagram/datagram_filter.h"
#include "driver/state/driver_state.h"

namespace cv::daemon {

// The chain of process pid and the user index of the owner's token-user
// blob (empty: index 0).
inline seccomp::ReceiveRules ReceiveRulesOf(const drv::DriverState& state, pid_t pid,
                                            std::span<const uint8_t> owner_token) {
    seccomp::ReceiveRules r;
    const uint32_t chain = state.processes.GetProcessChain(static_cast<uint32_t>(pid));
    r.active = state.chains.IsActive(chain);
    if (!r.active)
        return r;
    r.rules = state.chains.Rules(chain);
    r.user = owner_token.empty() ? 0 : state.users.GetUserIndex(owner_token);
    return r;
}

}  // namespace cv::daemon
