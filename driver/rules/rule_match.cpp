/*
 * Finds the chain of the record's process and the owner's user index, then lets the chain table
 * walk the rules.
 */
#include "driver/rules/rule_match.h"

#include "driver/driver_state.h"

namespace cv::drv {

uint32_t MatchRules(DriverState& state, flt_event& record, std::span<const uint8_t> owner_token,
                    flt_rule* copy) {
    constexpr uint16_t kFamilyIpv4 = 2;
    if (record.addr_len != 16 || record.src.family != kFamilyIpv4 ||
        record.dst.family != kFamilyIpv4)
        return kActionDeny;
    // Filled before the chain check, so a denial for an inactive chain reports the default rule
    // too.
    if (copy)
        *copy = DefaultRule();

    const uint32_t chain = state.processes.GetProcessChain(static_cast<uint32_t>(record.pid));
    if (!state.chains.IsActive(chain))
        return kActionDeny;

    const uint32_t user = owner_token.empty() ? 0 : state.users.GetUserIndex(owner_token);
    const uint32_t result = state.chains.Decide(chain, record, user, copy);
    record.decision = result;
    return result;
}

}  // namespace cv::drv
