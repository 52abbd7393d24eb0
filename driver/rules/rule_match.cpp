#include "driver/rules/rule_match.h"

#include "driver/processes/process_list.h"
#include "driver/rules/chain_table.h"
#include "driver/rules/user_list.h"

namespace cv::drv {

uint32_t MatchRules(const RuleTables& rules, flt_event& record,
                    std::span<const uint8_t> owner_token, flt_rule* copy) {
    constexpr uint16_t kFamilyIpv4 = 2;
    if (record.addr_len != 16 || record.src.family != kFamilyIpv4 ||
        record.dst.family != kFamilyIpv4)
        return kActionDeny;
    static const flt_rule kDefault = DefaultRule();
    if (copy)
        *copy = kDefault;

    const uint32_t chain = rules.processes.GetProcessChain(static_cast<uint32_t>(record.pid));
    if (!rules.chains.IsActive(chain))
        return kActionDeny;

    const uint32_t user = owner_token.empty() ? 0 : rules.users.GetUserIndex(owner_token);
    const uint32_t result = rules.chains.Decide(chain, record, user, copy);
    record.decision = result;
    return result;
}

}  // namespace cv::drv
