// ParseRule on arbitrary lines: never crashes, and a parsed record holds
// only values the rule language can produce, in both families: the IPv4
// record of the old parse, and IPv6 records with prefix masks, addresses
// inside them and never an IPv4-mapped prefix.
#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/driver_interface/rule_parser.h"
#include "fuzz/support/rules_fuzz_env.h"

namespace {

bool IsPrefix(uint32_t mask) {
    uint32_t inv = ~ntohl(mask);
    return (inv & (inv + 1)) == 0;  // ones then zeros
}

bool IsPrefix6(const uint8_t* mask) {
    cv::Inet6Mask m;
    std::memcpy(m.data(), mask, 16);
    return cv::Inet6MaskBits(m) >= 0;
}

// No address bit may be set outside the mask: byte 0x12 under mask 0xF0 leaves 0x02 and fails.
bool Inside(const uint8_t* addr, const uint8_t* mask) {
    for (int i = 0; i < 16; ++i) {
        if ((addr[i] & ~mask[i]) != 0)
            return false;
    }
    return true;
}

// Mapped addresses share their first 96 bits, so only a mask of 96 or more stays wholly within
// that range; a shorter one also covers real IPv6 addresses and is allowed.
bool MappedPrefix(const uint8_t* addr, const uint8_t* mask) {
    std::array<uint8_t, 16> a;
    std::memcpy(a.data(), addr, 16);
    cv::Inet6Mask m;
    std::memcpy(m.data(), mask, 16);
    return cv::IsV4Mapped(a) && cv::Inet6MaskBits(m) >= 96;
}

void Check(bool ok) {
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static cv::fuzz::RulesFuzzEnv env;
    std::string_view line(reinterpret_cast<const char*>(data), size);
    cv::RuleForms forms;
    bool parsed = cv::ParseRule(line, forms, env.hosts());
    cv::flt_rule rule;
    // The fill exposes fields the parser leaves unset, since the memcmp below covers the whole
    // record.
    std::memset(&rule, 0x5A, sizeof rule);
    bool parsed4 = cv::ParseRule(line, rule, env.hosts());
    // A line yielding only IPv6 records parses into forms but must fail in the single-record
    // overload.
    Check(parsed4 == (parsed && forms.rule.has_value()));
    if (parsed4)
        Check(std::memcmp(&rule, &*forms.rule, sizeof rule) == 0);
    for (const cv::flt_rule6& r : forms.rules6) {
        Check(r.chain == 0);
        Check(r.action == 1 || r.action == 2);
        Check(r.protocol == 6 || r.protocol == 17 || r.protocol == 0 || r.protocol == -1);
        Check(r.direction >= -1 && r.direction <= 1);
        Check(r.log <= 2);
        Check(IsPrefix6(r.from_mask) && IsPrefix6(r.to_mask));
        Check(Inside(r.from_addr, r.from_mask) && Inside(r.to_addr, r.to_mask));
        Check(!MappedPrefix(r.from_addr, r.from_mask) && !MappedPrefix(r.to_addr, r.to_mask));
        for (uint8_t b : r.users)
            Check(b == 0);
    }
    // The IPv6 records are checked by now; without an IPv4 record, rule holds nothing to examine.
    if (!parsed4)
        return 0;
    Check(rule.chain == 0);
    Check(rule.action == 1 || rule.action == 2);
    Check(rule.protocol == 6 || rule.protocol == 17 || rule.protocol == 0 || rule.protocol == -1);
    Check(rule.direction >= -1 && rule.direction <= 1);
    Check(rule.log <= 2);
    Check(IsPrefix(rule.from_mask) && IsPrefix(rule.to_mask));
    for (uint8_t b : rule.users)
        Check(b == 0);
    return 0;
}
