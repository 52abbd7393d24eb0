/*
 * Resolves a record's process id to a chain and its owner's token to a user index, then leaves the
 * walk over the rules to the chain table and stores the verdict in the record. The IPv4 and IPv6
 * overloads take the same steps on their own record and rule types. AsIpv4Record turns an IPv6
 * record that carries IPv4 traffic into a record for the first overload. A refusal before the walk
 * leaves record.decision as it was.
 */
#include "driver/rules/rule_match.h"

#include <cstring>

#include "driver/processes/process_list.h"
#include "driver/rules/chain_table.h"
#include "driver/rules/user_list.h"

namespace cv::drv {

uint32_t MatchRules(const RuleTables& rules, flt_event& record,
                    std::span<const uint8_t> owner_token, flt_rule* copy) {
    constexpr uint16_t kFamilyIpv4 = 2;
    // This return comes before `copy` is written, so the caller's rule keeps what it held.
    if (record.addr_len != 16 || record.src.family != kFamilyIpv4 ||
        record.dst.family != kFamilyIpv4)
        return kActionDeny;
    static const flt_rule kDefault = DefaultRule();
    // Filled before the walk, so a process on an inactive chain still hands back the default rule.
    if (copy)
        *copy = kDefault;

    const uint32_t chain = rules.processes.GetProcessChain(static_cast<uint32_t>(record.pid));
    if (!rules.chains.IsActive(chain))
        return kActionDeny;

    // A record without an owner counts as index 0, the catch-all entry, and needs no lookup.
    const uint32_t user = owner_token.empty() ? 0 : rules.users.GetUserIndex(owner_token);
    const uint32_t result = rules.chains.Decide(chain, record, user, copy);
    record.decision = result;
    return result;
}

uint32_t MatchRules(const RuleTables& rules, flt_event6& record,
                    std::span<const uint8_t> owner_token, flt_rule6* copy) {
    constexpr uint16_t kFamilyIpv6 = 10;
    if (record.addr_len != sizeof(flt_addr6) || record.src.family != kFamilyIpv6 ||
        record.dst.family != kFamilyIpv6)
        return kActionDeny;
    if (copy)
        *copy = DefaultRule6();

    const uint32_t chain = rules.processes.GetProcessChain(static_cast<uint32_t>(record.pid));
    if (!rules.chains.IsActive(chain))
        return kActionDeny;

    const uint32_t user = owner_token.empty() ? 0 : rules.users.GetUserIndex(owner_token);
    const uint32_t result = rules.chains.Decide(chain, record, user, copy);
    record.decision = result;
    return result;
}

namespace {

constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

bool IsMapped(const flt_addr6& a) {
    return std::memcmp(a.addr, kMapped, sizeof kMapped) == 0;
}

bool IsUnspecified(const flt_addr6& a) {
    static constexpr uint8_t kZero[16] = {};
    return std::memcmp(a.addr, kZero, sizeof kZero) == 0;
}

flt_addr Ipv4Of(const flt_addr6& a) {
    flt_addr out{};
    out.family = 2;
    out.port = a.port;
    std::memcpy(&out.addr, a.addr + 12, sizeof out.addr);  // 0.0.0.0 when unspecified
    return out;
}

}  // namespace

std::optional<flt_event> AsIpv4Record(const flt_event6& r) {
    // The remote end: the destination of an outgoing record, the source of an incoming one.
    const bool out = r.direction != kDirIn;
    // Any direction but kDirIn counts as outgoing. The side matters because only the local end may
    // be unspecified: an incoming record from :: is not converted.
    const flt_addr6& local = out ? r.src : r.dst;
    const flt_addr6& remote = out ? r.dst : r.src;
    if (r.src.family != 10 || r.dst.family != 10 || !IsMapped(remote) ||
        !(IsMapped(local) || IsUnspecified(local)))
        return std::nullopt;
    flt_event e{};
    // The size is that of the IPv4 record being built, not r.size.
    e.size = sizeof e;
    e.type = r.type;
    e.status = r.status;
    e.decision = r.decision;
    e.direction = r.direction;
    e.protocol = r.protocol;
    e.pid = r.pid;
    e.sid_len = r.sid_len;
    e.src = Ipv4Of(r.src);
    e.dst = Ipv4Of(r.dst);
    e.addr_len = sizeof(flt_addr);
    e.broadcast = r.broadcast;
    e.tcp_flags = r.tcp_flags;
    e.icmp_type = r.icmp_type;
    e.icmp_code = r.icmp_code;
    e.tcp_state = r.tcp_state;
    e.lost = r.lost;
    e.bytes_in = r.bytes_in;
    e.bytes_out = r.bytes_out;
    std::memcpy(e.rule_name, r.rule_name, sizeof e.rule_name);
    e.name_present = r.name_present;
    e.sid_present = r.sid_present;
    e.chain = r.chain;
    return e;
}

}  // namespace cv::drv
