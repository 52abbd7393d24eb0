// ParseRule on arbitrary lines: never crashes, and a parsed record holds
// only values the rule language can produce.
#include <arpa/inet.h>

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

void Check(bool ok) {
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static cv::fuzz::RulesFuzzEnv env;
    std::string_view line(reinterpret_cast<const char*>(data), size);
    cv::flt_rule rule;
    std::memset(&rule, 0x5A, sizeof rule);
    if (!cv::ParseRule(line, rule, env.hosts()))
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
