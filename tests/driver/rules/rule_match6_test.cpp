// IPv6 records against the chains: their own rules and the IPv4 rules that
// fit every address, in append order; IPv4-mapped records as IPv4.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "driver/rules/chain_table.h"
#include "driver/rules/rule_match.h"
#include "tests/driver/core_support.h"

namespace cv::drv {
namespace {

using namespace test;

// The address is stored in network byte order, as inet_pton writes it, and the port goes through
// Port() as in the rules. A text that does not parse is reported, but the function still returns a
// record end with a zero address.
flt_addr6 End6(const char* text, uint16_t port) {
    flt_addr6 a{};
    a.family = 10;
    a.port = Port(port);
    EXPECT_EQ(inet_pton(AF_INET6, text, a.addr), 1) << text;
    return a;
}

// Builds a record that MatchRules accepts: family and addr_len must both be right, or it is denied
// before any rule is tried. The decision and rule name stay zero, so tests can see whether they
// were written.
flt_event6 Record6(int32_t direction, uint32_t protocol, flt_addr6 src, flt_addr6 dst) {
    flt_event6 e{};
    e.size = sizeof e;
    e.type = kEventConnect;
    e.direction = direction;
    e.protocol = protocol;
    e.pid = 4321;
    e.src = src;
    e.dst = dst;
    e.addr_len = sizeof(flt_addr6);
    return e;
}

// ASSERT_EQ returns from this helper only, not from the test. After a bad text the mask keeps the
// caller's zeros, which would fit every address, but the failure is still recorded.
void SetPrefix(uint8_t* addr, uint8_t* mask, const char* text, int bits) {
    ASSERT_EQ(inet_pton(AF_INET6, text, addr), 1) << text;
    for (int i = 0; i < 16; ++i) {
        int left = bits - i * 8;
        // With 20 bits, bytes 0 and 1 become 0xFF, byte 2 has 4 bits left and becomes 0xF0, and
        // the rest are 0. The two tests come first, so the shift stays between 1 and 7.
        mask[i] = left >= 8 ? 0xFF : left <= 0 ? 0 : uint8_t(0xFF << (8 - left));
    }
}

// All user bits are set, so the owner does not keep a rule from fitting unless a test clears them.
// A to_port of 0 leaves the port open: "loop6" below fits ports 631 and 5000 alike.
flt_rule6 Rule6(uint32_t action, int32_t protocol, int32_t direction, const char* name,
                const char* from, int from_bits, const char* to, int to_bits,
                uint16_t to_port = 0) {
    flt_rule6 r{};
    r.action = action;
    r.protocol = protocol;
    r.direction = direction;
    r.log = kLogOn;
    std::memset(r.users, 0xFF, sizeof r.users);
    // A name that fills the field gets no terminator, which is why Decide reads names with a
    // length limit.
    std::strncpy(r.name, name, sizeof r.name);
    SetPrefix(r.from_addr, r.from_mask, from, from_bits);
    SetPrefix(r.to_addr, r.to_mask, to, to_bits);
    r.to_port_lo = Port(to_port);
    return r;
}

struct Core6 : Core {
    // The chain argument replaces whatever chain the rule carries; the rule is taken by value, so
    // the caller's stays as it was.
    NTSTATUS Append6(flt_rule6 rule, uint32_t chain = 0) {
        rule.chain = chain;
        return Control(IOCTL_CMD_APPEND_RULE6, Bytes(rule), 0).status;
    }
    // Runs one record and returns the decision with the name of the rule that made it. Use it only
    // with an active chain: an inactive one denies but leaves the record's decision at 0, and the
    // check inside would fail.
    std::pair<uint32_t, std::string> Decide(flt_event6 e) {
        flt_rule6 copy;
        // The filler makes an unwritten copy show up as a wrong name instead of an empty one.
        std::memset(&copy, 0x5A, sizeof copy);
        uint32_t d = MatchRules(state.rules(), e, {}, &copy);
        EXPECT_EQ(e.decision, d);
        return {d, std::string(copy.name, strnlen(copy.name, sizeof copy.name))};
    }
};

const flt_addr6 kLocal = End6("2001:db8:1::5", 40000);

TEST(MatchRules6, FirstFitAcrossBothFamiliesInAppendOrder) {
    Core6 core;
    // Clearing removes the startup rule and leaves the chain inactive, so it must be activated
    // again after the rules are appended.
    ASSERT_EQ(core.Control(IOCTL_CMD_CLEAR_CHAIN, Bytes(uint32_t{0}), 0).status, STATUS_SUCCESS);
    // web6: ALLOW TCP OUT FROM [::/0] TO [2001:db8::/32]:443
    ASSERT_EQ(core.Append6(
                  Rule6(kActionAllow, kProtoTcp, kDirOut, "web6", "::", 0, "2001:db8::", 32, 443)),
              STATUS_SUCCESS);
    // v4: DENY * * FROM 10.0.0.0/8 TO ANY (a mask: IPv4 only)
    flt_rule ten = Rule(kActionDeny, kProtoAny, kDirAny, "ten");
    ten.from_addr = Ip(10, 0, 0, 0);
    ten.from_mask = Ip(255, 0, 0, 0);
    ASSERT_EQ(core.Append(ten), STATUS_SUCCESS);
    // v4: DENY UDP * FROM ANY TO ANY:53 (both masks 0: every address)
    flt_rule dns = Rule(kActionDeny, kProtoUdp, kDirAny, "nodns");
    dns.to_port_lo = Port(53);
    ASSERT_EQ(core.Append(dns), STATUS_SUCCESS);
    // loop6: ALLOW * * FROM [::1] TO [::1], after the IPv4 DENY of port 53
    ASSERT_EQ(
        core.Append6(Rule6(kActionAllow, kProtoAny, kDirAny, "loop6", "::1", 128, "::1", 128)),
        STATUS_SUCCESS);
    ASSERT_EQ(core.Control(IOCTL_CMD_ACTIVATE_CHAIN, Bytes(uint32_t{0}), 0).status, STATUS_SUCCESS);
    // Each family has its own list and count, yet matching has to follow the append order across
    // both: web6, ten, nodns, loop6.
    EXPECT_EQ(core.state.chains.RuleCount(0), 2u);
    EXPECT_EQ(core.state.chains.Rule6Count(0), 2u);

    // The rule name matters as much as the decision, since "ten", "nodns" and "default" all deny.
    // Port 80 must end at "default", which shows that the masked IPv4 rule was passed over. For
    // UDP to [::1]:53, web6 wants TCP and "ten" has a mask, so "nodns" fits before loop6 is
    // reached. 2001:db9::1 differs from the /32 prefix in its last bit.
    const struct {
        const char* name;
        flt_event6 record;
        uint32_t decision;
        const char* rule;
    } cases[] = {
        {"web out", Record6(kDirOut, kProtoTcp, kLocal, End6("2001:db8:ff::1", 443)), 1, "web6"},
        {"web port differs", Record6(kDirOut, kProtoTcp, kLocal, End6("2001:db8::1", 80)), 2,
         "default"},
        {"web outside the prefix", Record6(kDirOut, kProtoTcp, kLocal, End6("2001:db9::1", 443)), 2,
         "default"},
        {"web incoming", Record6(kDirIn, kProtoTcp, End6("2001:db8::1", 443), kLocal), 2,
         "default"},
        {"dns to loopback: the IPv4 rule comes first",
         Record6(kDirOut, kProtoUdp, End6("::1", 5000), End6("::1", 53)), 2, "nodns"},
        {"loopback", Record6(kDirOut, kProtoUdp, End6("::1", 5000), End6("::1", 631)), 1, "loop6"},
        {"loopback, incoming (FROM is the local end)",
         Record6(kDirIn, kProtoTcp, End6("::1", 631), End6("::1", 5000)), 1, "loop6"},
    };
    for (const auto& c : cases) {
        auto [decision, rule] = core.Decide(c.record);
        EXPECT_EQ(decision, c.decision) << c.name;
        EXPECT_EQ(rule, c.rule) << c.name;
    }
}

TEST(MatchRules6, StartupRuleAllowsIpv6AndClearingEmptiesBothLists) {
    Core6 core;
    // A fresh core already has an active chain, whose "startup" rule allows IPv6 without any
    // setup.
    EXPECT_EQ(core.Decide(Record6(kDirOut, kProtoTcp, kLocal, End6("2001:db8::1", 80))),
              (std::pair<uint32_t, std::string>{1, "startup"}));
    // Chain 3 is neither cleared nor activated first: appending does not depend on the chain being
    // active.
    ASSERT_EQ(core.Append6(Rule6(kActionAllow, kProtoAny, kDirAny, "x", "::", 0, "::", 0), 3),
              STATUS_SUCCESS);
    EXPECT_EQ(core.state.chains.Rule6Count(3), 1u);
    ASSERT_EQ(core.Control(IOCTL_CMD_CLEAR_CHAIN, Bytes(uint32_t{3}), 0).status, STATUS_SUCCESS);
    EXPECT_EQ(core.state.chains.Rule6Count(3), 0u);
}

TEST(MatchRules6, RefusedRecordsAndCommands) {
    Core6 core;
    // Not an IPv6 record: denied before any rule, the copy and decision untouched.
    flt_event6 bad = Record6(kDirOut, kProtoTcp, kLocal, End6("2001:db8::1", 80));
    bad.src.family = 0;
    flt_rule6 copy;
    std::memset(&copy, 0x5A, sizeof copy);
    EXPECT_EQ(MatchRules(core.state.rules(), bad, {}, &copy), kActionDeny);
    EXPECT_EQ(bad.decision, 0u);
    EXPECT_EQ(copy.name[0], 0x5A);
    // The record is built anew so that the length is its only fault; 16 is the length AsIpv4Record
    // gives an IPv4 record.
    bad = Record6(kDirOut, kProtoTcp, kLocal, End6("2001:db8::1", 80));
    bad.addr_len = 16;
    EXPECT_EQ(MatchRules(core.state.rules(), bad, {}, &copy), kActionDeny);

    // An inactive chain denies with the default rule.
    ASSERT_EQ(core.Control(IOCTL_CMD_CLEAR_CHAIN, Bytes(uint32_t{0}), 0).status, STATUS_SUCCESS);
    flt_event6 e = Record6(kDirOut, kProtoTcp, kLocal, End6("2001:db8::1", 80));
    EXPECT_EQ(MatchRules(core.state.rules(), e, {}, &copy), kActionDeny);
    EXPECT_STREQ(copy.name, "default");
    // Here the copy is filled in but the record's decision is not, so a caller has to go by the
    // return value.
    EXPECT_EQ(e.decision, 0u);

    flt_rule6 rule{};
    EXPECT_EQ(core.Append6(rule, 128), STATUS_INVALID_PARAMETER_1);
    // The lengths lie one byte either side of 140: a longer buffer is refused just like a shorter
    // one, not cut to fit.
    EXPECT_EQ(core.Control(IOCTL_CMD_APPEND_RULE6, std::vector<uint8_t>(139), 0).status,
              STATUS_INFO_LENGTH_MISMATCH);
    EXPECT_EQ(core.Control(IOCTL_CMD_APPEND_RULE6, std::vector<uint8_t>(141), 0).status,
              STATUS_INFO_LENGTH_MISMATCH);
}

TEST(MatchRules6, UsersBitOfTheIpv6Rule) {
    Core6 core;
    ASSERT_EQ(core.Control(IOCTL_CMD_CLEAR_CHAIN, Bytes(uint32_t{0}), 0).status, STATUS_SUCCESS);
    flt_rule6 r = Rule6(kActionAllow, kProtoAny, kDirAny, "u", "::", 0, "::", 0);
    // Rule6 sets all the user bits, so they are cleared before one is chosen. 0x02 sets bit 1 of
    // the first byte; entry 0 looks at bit 0, finds it clear, and the record falls through to the
    // default deny.
    std::memset(r.users, 0, sizeof r.users);
    r.users[0] = 0x02;  // entry 1 only
    ASSERT_EQ(core.Append6(r), STATUS_SUCCESS);
    ASSERT_EQ(core.Control(IOCTL_CMD_ACTIVATE_CHAIN, Bytes(uint32_t{0}), 0).status, STATUS_SUCCESS);
    // No user list: every owner is entry 0.
    EXPECT_EQ(core.Decide(Record6(kDirOut, kProtoTcp, kLocal, End6("2001:db8::1", 80))).first,
              kActionDeny);
}

TEST(AsIpv4Record, MappedRecordsBecomeIpv4) {
    // A mapped address gives its last four bytes as the IPv4 address. An unspecified local end
    // "::" becomes 0 when the remote end is mapped, but a real IPv6 address at either end keeps
    // the record IPv6. The zero addresses in the last two rows are not compared.
    const struct {
        const char* name;
        int32_t direction;
        const char* src;
        const char* dst;
        bool ipv4;
        uint32_t src_addr, dst_addr;
    } cases[] = {
        {"dual-stack connect", kDirOut, "::", "::ffff:203.0.113.9", true, 0, Ip(203, 0, 113, 9)},
        {"mapped both", kDirOut, "::ffff:192.168.1.5", "::ffff:203.0.113.9", true,
         Ip(192, 168, 1, 5), Ip(203, 0, 113, 9)},
        {"dual-stack listener, IPv4 client", kDirIn, "::ffff:10.1.2.3", "::ffff:192.168.1.5", true,
         Ip(10, 1, 2, 3), Ip(192, 168, 1, 5)},
        {"IPv6 remote", kDirOut, "::", "2001:db8::1", false, 0, 0},
        {"IPv6 local, mapped remote", kDirOut, "2001:db8::5", "::ffff:10.0.0.1", false, 0, 0},
    };
    for (const auto& c : cases) {
        flt_event6 e = Record6(c.direction, kProtoTcp, End6(c.src, 1234), End6(c.dst, 80));
        // Record6 leaves the rule name empty, so a known text is needed to show that the
        // conversion carries it over.
        std::strcpy(e.rule_name, "kept");
        auto v4 = AsIpv4Record(e);
        // This must stop the test on a mismatch: a record wrongly left as IPv6 would otherwise
        // skip the field checks below.
        ASSERT_EQ(v4.has_value(), c.ipv4) << c.name;
        if (!v4)
            continue;
        EXPECT_EQ(v4->addr_len, 16u) << c.name;
        EXPECT_EQ(v4->src.family, 2) << c.name;
        EXPECT_EQ(v4->src.addr, c.src_addr) << c.name;
        EXPECT_EQ(v4->src.port, Port(1234)) << c.name;
        EXPECT_EQ(v4->dst.addr, c.dst_addr) << c.name;
        EXPECT_EQ(v4->dst.port, Port(80)) << c.name;
        EXPECT_EQ(v4->direction, c.direction) << c.name;
        EXPECT_EQ(v4->pid, 4321) << c.name;
        EXPECT_STREQ(v4->rule_name, "kept") << c.name;
    }
}

}  // namespace
}  // namespace cv::drv
