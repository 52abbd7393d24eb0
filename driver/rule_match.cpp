/*
 * Decides one event record by the rule chain of its process. MatchRules refuses records without
 * IPv4 endpoints, looks up the process's chain and the owner's user index, and leaves the walk to
 * the chain table. RuleFits is the test for a single rule: protocol, then direction with
 * endpoints, then the user's bit. Ports arrive in network order and are swapped only to be
 * compared.
 */
#include "driver/rule_match.h"

#include "driver/driver_state.h"

namespace cv::drv {

namespace {

constexpr uint16_t HostPort(uint16_t network) {
    return uint16_t(network >> 8 | network << 8);
}

// Both addresses are masked in the same byte order, so no swap is needed; a mask of 0 fits every
// address.
bool AddressFits(uint32_t rule_addr, uint32_t mask, uint32_t addr) {
    return (rule_addr & mask) == (addr & mask);
}

// lo 0: any port; hi 0: exactly lo; else lo..hi, in host order.
bool PortFits(uint16_t lo_n, uint16_t hi_n, uint16_t port_n) {
    if (lo_n == 0)
        return true;
    const uint16_t lo = HostPort(lo_n), port = HostPort(port_n);
    if (hi_n == 0)
        return port == lo;
    // Ranges need host order: unswapped on a little-endian machine, port 256 reads as 0x0001 and
    // would sort below port 80, 0x5000.
    return lo <= port && port <= HostPort(hi_n);
}

// FROM describes the local end, TO the remote end.
bool EndpointsFit(const flt_rule& r, const flt_addr& from, const flt_addr& to) {
    return AddressFits(r.from_addr, r.from_mask, from.addr) &&
           AddressFits(r.to_addr, r.to_mask, to.addr) &&
           PortFits(r.from_port_lo, r.from_port_hi, from.port) &&
           PortFits(r.to_port_lo, r.to_port_hi, to.port);
}

}  // namespace

bool RuleFits(const flt_rule& rule, const flt_event& record, uint32_t user) {
    if (rule.protocol != kProtoAny && rule.protocol != static_cast<int32_t>(record.protocol))
        return false;
    if (rule.direction == kDirIn || rule.direction == kDirOut) {
        if (rule.direction != record.direction)
            return false;
        if (!EndpointsFit(rule, record.src, record.dst))
            return false;
    } else if (rule.direction == kDirAny && record.direction == kDirOut) {
        if (!EndpointsFit(rule, record.src, record.dst))
            return false;
    } else if (rule.direction == kDirAny && record.direction == kDirIn) {
        // The source of an inbound record is the remote end, so the ends change places here.
        if (!EndpointsFit(rule, record.dst, record.src))
            return false;
    } else {
        return false;
    }
    // User 10 is bit 2 of byte 1. The range check comes first to keep the read inside the array.
    return user < kMaxUsers && (rule.users[user / 8] >> (user % 8) & 1) != 0;
}

uint32_t MatchRules(DriverState& state, flt_event& record, std::span<const uint8_t> owner_token,
                    flt_rule* copy) {
    constexpr uint16_t kFamilyIpv4 = 2;
    if (record.addr_len != 16 || record.src.family != kFamilyIpv4 ||
        record.dst.family != kFamilyIpv4)
        return kActionDeny;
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
