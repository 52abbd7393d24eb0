// Deciding an event record against the loaded rules. Runs at up to Dispatch
// level, allocates nothing and always yields ALLOW (1) or DENY (2).
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "common/flt_records.h"

namespace cv::drv {

class ChainTable;
class UserList;
class ProcessList;

// What matching reads besides the record: the chains, the user list, and
// the process list that gives each process's chain.
struct RuleTables {
    const ChainTable& chains;
    const UserList& users;
    const ProcessList& processes;
};

namespace match_detail {

constexpr uint16_t HostPort(uint16_t network) {
    return uint16_t(network >> 8 | network << 8);
}

inline bool AddressFits(uint32_t rule_addr, uint32_t mask, uint32_t addr) {
    return ((rule_addr ^ addr) & mask) == 0;
}

// lo 0: any port; hi 0: exactly lo; else lo..hi, in host order.
inline bool PortFits(uint16_t lo_n, uint16_t hi_n, uint16_t port_n) {
    if (lo_n == 0)
        return true;
    if (hi_n == 0)
        return port_n == lo_n;
    const uint16_t port = HostPort(port_n);
    return HostPort(lo_n) <= port && port <= HostPort(hi_n);
}

// FROM describes the local end, TO the remote end.
inline bool EndpointsFit(const flt_rule& r, uint32_t from_addr, uint16_t from_port,
                         uint32_t to_addr, uint16_t to_port) {
    return AddressFits(r.from_addr, r.from_mask, from_addr) &&
           AddressFits(r.to_addr, r.to_mask, to_addr) &&
           PortFits(r.from_port_lo, r.from_port_hi, from_port) &&
           PortFits(r.to_port_lo, r.to_port_hi, to_port);
}

// 128-bit addresses as two words, compared under their mask.
struct Address6 {
    uint64_t hi, lo;
};
inline Address6 LoadAddress6(const uint8_t* bytes) {
    Address6 a;
    std::memcpy(&a.hi, bytes, 8);
    std::memcpy(&a.lo, bytes + 8, 8);
    return a;
}
inline bool AddressFits6(const uint8_t* rule_addr, const uint8_t* mask, const Address6& addr) {
    const Address6 r = LoadAddress6(rule_addr), m = LoadAddress6(mask);
    return (((r.hi ^ addr.hi) & m.hi) | ((r.lo ^ addr.lo) & m.lo)) == 0;
}

// Ports first: two compares before the 128-bit ones.
inline bool EndpointsFit6(const flt_rule6& r, const Address6& from_addr, uint16_t from_port,
                          const Address6& to_addr, uint16_t to_port) {
    return PortFits(r.from_port_lo, r.from_port_hi, from_port) &&
           PortFits(r.to_port_lo, r.to_port_hi, to_port) &&
           AddressFits6(r.from_addr, r.from_mask, from_addr) &&
           AddressFits6(r.to_addr, r.to_mask, to_addr);
}

}  // namespace match_detail

// The fields of a record that matching reads, taken once per walk.
struct MatchKey {
    explicit MatchKey(const flt_event& e)
        : protocol(static_cast<int32_t>(e.protocol)),
          direction(e.direction),
          src_addr(e.src.addr),
          dst_addr(e.dst.addr),
          src_port(e.src.port),
          dst_port(e.dst.port) {}
    int32_t protocol;
    int32_t direction;
    uint32_t src_addr, dst_addr;
    uint16_t src_port, dst_port;
};

// Whether the rule fits the record for user-list index `user`. Inline: the
// chain walk calls it for every rule.
inline bool RuleFits(const flt_rule& rule, const MatchKey& k, uint32_t user) {
    using namespace match_detail;
    if (rule.protocol != kProtoAny && rule.protocol != k.protocol)
        return false;
    if (rule.direction == kDirIn || rule.direction == kDirOut) {
        if (rule.direction != k.direction ||
            !EndpointsFit(rule, k.src_addr, k.src_port, k.dst_addr, k.dst_port))
            return false;
    } else if (rule.direction == kDirAny && k.direction == kDirOut) {
        if (!EndpointsFit(rule, k.src_addr, k.src_port, k.dst_addr, k.dst_port))
            return false;
    } else if (rule.direction == kDirAny && k.direction == kDirIn) {
        if (!EndpointsFit(rule, k.dst_addr, k.dst_port, k.src_addr, k.src_port))
            return false;
    } else {
        return false;
    }
    return user < kMaxUsers && (rule.users[user / 8] >> (user % 8) & 1) != 0;
}

inline bool RuleFits(const flt_rule& rule, const flt_event& record, uint32_t user) {
    return RuleFits(rule, MatchKey(record), user);
}

// The same for an IPv6 record and rule.
struct MatchKey6 {
    explicit MatchKey6(const flt_event6& e)
        : protocol(static_cast<int32_t>(e.protocol)),
          direction(e.direction),
          src_addr(match_detail::LoadAddress6(e.src.addr)),
          dst_addr(match_detail::LoadAddress6(e.dst.addr)),
          src_port(e.src.port),
          dst_port(e.dst.port) {}
    int32_t protocol;
    int32_t direction;
    match_detail::Address6 src_addr, dst_addr;
    uint16_t src_port, dst_port;
};

inline bool RuleFits(const flt_rule6& rule, const MatchKey6& k, uint32_t user) {
    using namespace match_detail;
    if (rule.protocol != kProtoAny && rule.protocol != k.protocol)
        return false;
    if (rule.direction == kDirIn || rule.direction == kDirOut) {
        if (rule.direction != k.direction ||
            !EndpointsFit6(rule, k.src_addr, k.src_port, k.dst_addr, k.dst_port))
            return false;
    } else if (rule.direction == kDirAny && k.direction == kDirOut) {
        if (!EndpointsFit6(rule, k.src_addr, k.src_port, k.dst_addr, k.dst_port))
            return false;
    } else if (rule.direction == kDirAny && k.direction == kDirIn) {
        if (!EndpointsFit6(rule, k.dst_addr, k.dst_port, k.src_addr, k.src_port))
            return false;
    } else {
        return false;
    }
    return user < kMaxUsers && (rule.users[user / 8] >> (user % 8) & 1) != 0;
}

// The first fitting rule of the record's process's chain decides; DENY when
// none fits, when the chain is inactive or the record has no IPv4 endpoints.
// `owner_token` is the owner's token-user blob (empty when none). The
// decision is stored in the record unless it was taken before any rule was
// looked at. `copy` receives the deciding rule (the default rule when none).
uint32_t MatchRules(const RuleTables& rules, flt_event& record,
                    std::span<const uint8_t> owner_token, flt_rule* copy = nullptr);

// An IPv6 record against the chain's IPv6 rules, alike: DENY at once when
// the record's endpoint length is not 28 or a family is not 10 (IPv6).
// `copy` receives the deciding IPv6 rule (the default rule's fields when none).
uint32_t MatchRules(const RuleTables& rules, flt_event6& record,
                    std::span<const uint8_t> owner_token, flt_rule6* copy = nullptr);

// The IPv4 record an IPv6 record stands for when its remote endpoint is
// IPv4-mapped (::ffff:a.b.c.d) and its local one mapped or unspecified (a
// dual-stack socket): such traffic is decided, logged and shown as IPv4.
// nullopt for any other record.
std::optional<flt_event> AsIpv4Record(const flt_event6& record);

}  // namespace cv::drv
