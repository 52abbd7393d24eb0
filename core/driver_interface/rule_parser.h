// The rule language: one line such as "web: ALLOW TCP OUT FROM SELF TO ANY:80"
// into a flt_rule record, endpoints of the form address[/bits][:port[-port2]]
// with host aliases from hosts.dat. Failures log their message through the
// formatted error report; some fail silently (an unknown keyword).
// IPv6 stands beside IPv4: "[2001:db8::1]", "[2001:db8::/32]:80-90"; an
// alias means its IPv4 address and its IPv6 prefixes of hosts.dat; an
// IPv4-mapped address ("[::ffff:10.0.0.0/104]") is its IPv4 address.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/flt_records.h"
#include "core/driver_interface/hosts_file.h"

namespace cv {

// Parses one rule line (it ends at its first NUL, if any). On success the
// record holds the rule with chain and users zero and the name set only when
// the line has a label; on failure the record's content is unspecified.
// IPv4 lines only: a line without an IPv4 meaning fails without a message.
bool ParseRule(std::string_view line, flt_rule& rule, const HostsFile& hosts);

// A line's records in both families: the IPv4 rule when both endpoints have
// an IPv4 meaning, and one IPv6 rule per pair of their IPv6 prefixes (from
// first, in alias order). A valid line may yield neither (SELF on a machine
// without IPv6 against an IPv6 address).
struct RuleForms {
    std::optional<flt_rule> rule;
    std::vector<flt_rule6> rules6;
};
bool ParseRule(std::string_view line, RuleForms& forms, const HostsFile& hosts);

// One endpoint in both families; ports in network order.
struct RuleEndpoint {
    std::optional<uint32_t> address;  // with mask, network order
    uint32_t mask = 0;
    std::vector<Inet6Prefix> prefixes6;
    enum class Written { kAlias, kIpv4, kIpv6 } written = Written::kAlias;
    uint16_t port = 0;
    uint16_t port2 = 0;
};
bool GetEndpoint(std::string_view text, RuleEndpoint& endpoint, const HostsFile& hosts);

// Parses one endpoint into address and mask and the two ports, all in network
// order. The outputs are written only on success.
bool GetAmp(std::string_view text, uint32_t& address, uint32_t& mask, uint16_t& port,
            uint16_t& port2, const HostsFile& hosts);

}  // namespace cv
