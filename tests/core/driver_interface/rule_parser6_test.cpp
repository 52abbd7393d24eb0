// The IPv6 forms of the rule language, beside the IPv4 ones.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/driver_interface/rule_parser.h"
#include "tests/core/driver_interface/rules_fixture.h"

namespace cv {
namespace {

// The text must be a valid IPv6 address, since the parsed result is used without a check.
LocalNetwork6 Net(const char* text, int prefix) {
    LocalNetwork6 n;
    n.address = *Inet6Addr(text);
    n.prefix = prefix;
    return n;
}

// A machine with one IPv4 address and two IPv6 networks, so that SELF and LOCALNET each stand for
// two IPv6 prefixes and rules must be multiplied out.
test::RulesFixture Machine() {
    return test::RulesFixture("192.168.1.5", {Net("2001:db8:1::5", 64), Net("fe80::5", 64)});
}

// A rule6 as "FROM-PREFIX:LO-HI TO-PREFIX:LO-HI log".
std::string Text6(const flt_rule6& r) {
    // Ports are stored in network byte order and converted for printing. A single port leaves the
    // upper bound at 0, so port 443 prints as "443-0" and no port at all as "0-0".
    auto end = [](const uint8_t* addr, const uint8_t* mask, uint16_t lo, uint16_t hi) {
        Inet6Prefix p;
        std::memcpy(p.address.data(), addr, 16);
        Inet6Mask m;
        std::memcpy(m.data(), mask, 16);
        // The record holds a full 16-byte mask; it is turned back into a prefix length to print in
        // the notation of the rule language.
        p.bits = Inet6MaskBits(m);
        return BracketedText(p) + ":" + std::to_string(ntohs(lo)) + "-" + std::to_string(ntohs(hi));
    };
    return end(r.from_addr, r.from_mask, r.from_port_lo, r.from_port_hi) + " " +
           end(r.to_addr, r.to_mask, r.to_port_lo, r.to_port_hi) + " " + std::to_string(r.log);
}

std::string Text4(const flt_rule& r) {
    // Counting the set bits gives the prefix length in either byte order, as long as the mask is
    // contiguous.
    auto end = [](uint32_t addr, uint32_t mask, uint16_t lo, uint16_t hi) {
        in_addr a{addr};
        // inet_ntoa returns a static buffer that its next call overwrites, so the text is copied
        // at once; this helper runs twice in the expression below.
        return std::string(inet_ntoa(a)) + "/" + std::to_string(__builtin_popcount(mask)) + ":" +
               std::to_string(ntohs(lo)) + "-" + std::to_string(ntohs(hi));
    };
    return end(r.from_addr, r.from_mask, r.from_port_lo, r.from_port_hi) + " " +
           end(r.to_addr, r.to_mask, r.to_port_lo, r.to_port_hi) + " " + std::to_string(r.log);
}

TEST(ParseRule6, ValidLines) {
    // A line gives one IPv6 rule for each pair of source and target prefixes: SELF to LOCALNET is
    // two times two, four rules, with the source changing slowest. An address written in one
    // family limits the line to that family, even if the other end is ANY. Bits beyond the prefix
    // are cleared, so 2001:db8::ff/120 becomes 2001:db8::/120. For IPv4-mapped ranges 96 is taken
    // off the prefix, so /104 becomes /8 and /96 becomes /0. The last number is the log setting: 0
    // for NOLOG, 1 by default, 2 for COUNT.
    const struct {
        const char* line;
        const char* rule;  // "" when the line has no IPv4 meaning
        std::vector<std::string> rules6;
    } cases[] = {
        {"ALLOW TCP OUT FROM ANY TO [2001:db8::1]:443", "", {"[::/0]:0-0 [2001:db8::1]:443-0 1"}},
        {"ALLOW UDP * FROM [::1]:631 TO [::1]", "", {"[::1]:631-0 [::1]:0-0 1"}},
        {"ALLOW TCP OUT FROM ANY TO [2001:DB8::ABCD]:100-200 COUNT",
         "",
         {"[::/0]:0-0 [2001:db8::abcd]:100-200 2"}},
        {"DENY * IN FROM [2001:db8::/32] TO SELF NOLOG",
         "",
         {"[2001:db8::/32]:0-0 [2001:db8:1::5]:0-0 0", "[2001:db8::/32]:0-0 [fe80::5]:0-0 0"}},
        {"ALLOW TCP OUT FROM ANY TO [2001:db8::1/0]", "", {"[::/0]:0-0 [::/0]:0-0 1"}},
        {"ALLOW TCP OUT FROM ANY TO [2001:db8::ff/120]", "", {"[::/0]:0-0 [2001:db8::/120]:0-0 1"}},
        // The aliases in both families; a written mask stays with IPv4.
        {"ALLOW * * FROM localhost/8 TO localhost/8 NOLOG",
         "127.0.0.1/8:0-0 127.0.0.1/8:0-0 0",
         {"[::1]:0-0 [::1]:0-0 0"}},
        {"ALLOW TCP OUT FROM SELF TO LOCALNET",
         "192.168.1.5/0:0-0 192.168.1.0/24:0-0 1",
         {"[2001:db8:1::5]:0-0 [2001:db8:1::/64]:0-0 1", "[2001:db8:1::5]:0-0 [fe80::/64]:0-0 1",
          "[fe80::5]:0-0 [2001:db8:1::/64]:0-0 1", "[fe80::5]:0-0 [fe80::/64]:0-0 1"}},
        {"ALLOW TCP OUT FROM 10.0.0.1 TO ANY:80", "10.0.0.1/32:0-0 0.0.0.0/0:80-0 1", {}},
        // IPv4-mapped addresses are their IPv4 addresses.
        {"ALLOW TCP OUT FROM ANY TO [::ffff:10.1.2.3]:80", "0.0.0.0/0:0-0 10.1.2.3/32:80-0 1", {}},
        {"ALLOW TCP OUT FROM ANY TO [::ffff:10.0.0.0/104]", "0.0.0.0/0:0-0 10.0.0.0/8:0-0 1", {}},
        {"ALLOW TCP OUT FROM [::ffff:192.168.1.5] TO 10.0.0.1",
         "192.168.1.5/32:0-0 10.0.0.1/32:0-0 1",
         {}},
        {"ALLOW TCP OUT FROM [::ffff:0:0/96] TO ANY", "0.0.0.0/0:0-0 0.0.0.0/0:0-0 1", {}},
    };
    auto fx = Machine();
    for (const auto& c : cases) {
        RuleForms forms;
        ASSERT_TRUE(ParseRule(c.line, forms, fx.hosts())) << c.line;
        // An absent IPv4 rule prints as the empty string, which is how the table marks lines with
        // an IPv6 meaning only.
        EXPECT_EQ(forms.rule ? Text4(*forms.rule) : "", c.rule) << c.line;
        std::vector<std::string> got;
        for (const flt_rule6& r : forms.rules6) {
            got.push_back(Text6(r));
            EXPECT_EQ(r.chain, 0u);
            // The first letter of the line is enough to tell ALLOW from DENY.
            EXPECT_EQ(r.action, c.line[0] == 'A' ? kActionAllow : kActionDeny) << c.line;
        }
        EXPECT_EQ(got, c.rules6) << c.line;
        EXPECT_TRUE(fx.log().Take().empty()) << c.line;
    }
}

TEST(ParseRule6, KeywordsAndLabelCarryOver) {
    auto fx = Machine();
    RuleForms forms;
    // Keywords are accepted in lower case. The label ends at the first colon, and the colons
    // inside the brackets must not be taken for it or for the port separator.
    ASSERT_TRUE(ParseRule("web6: deny udp in from [::1]:53 to ANY", forms, fx.hosts()));
    ASSERT_EQ(forms.rules6.size(), 1u);
    const flt_rule6& r = forms.rules6[0];
    EXPECT_EQ(r.action, kActionDeny);
    EXPECT_EQ(r.protocol, kProtoUdp);
    EXPECT_EQ(r.direction, kDirIn);
    // The length is bounded by the field, so the check does not rely on a terminator inside it.
    EXPECT_STREQ(std::string(r.name, strnlen(r.name, sizeof r.name)).c_str(), "web6");
}

TEST(ParseRule6, BadForms) {
    // Each case is a target that must be refused, with the messages that name the faulty part. A
    // plain IPv4 address in brackets is refused, although its mapped form is valid. A mapped range
    // shorter than 96 bits, such as /80, would cover both IPv4-mapped and other addresses, and no
    // single family could hold it.
    const struct {
        const char* endpoint;
        std::vector<std::string> messages;
    } cases[] = {
        {"[2001:db8::1", {"Corvane : GetAmp: Invalid address [2001:db8::1 \n"}},
        {"[2001:db8::g]", {"Corvane : GetAmp: Invalid address 2001:db8::g \n"}},
        {"[1.2.3.4]", {"Corvane : GetAmp: Invalid address 1.2.3.4 \n"}},
        {"[]", {"Corvane : GetAmp: Invalid address  \n"}},
        {"[2001:db8::/129]", {"Corvane : GetAmp: Invalid mask 129 \n"}},
        {"[2001:db8::/x]", {"Corvane : GetAmp: Invalid mask x \n"}},
        {"[2001:db8::/]", {"Corvane : GetAmp: Invalid mask  \n"}},
        {"[::1]/64", {"Corvane : GetAmp: Invalid address [::1]/64 \n"}},
        {"[::1]80", {"Corvane : GetAmp: Invalid address [::1]80 \n"}},
        {"[::1]:70000", {"Corvane : Invalid port: 70000.\n"}},
        {"[::1]:80-", {"Corvane : GetAmp: Invalid port2  .\n"}},
        {"[::ffff:10.0.0.0/80]",
         {"Corvane : GetAmp: [::ffff:10.0.0.0/80] mixes IPv4-mapped and other IPv6 addresses in "
          "one range (write 96 bits or more) \n"}},
    };
    auto fx = Machine();
    for (const auto& c : cases) {
        std::string line = std::string("ALLOW TCP OUT FROM ANY TO ") + c.endpoint;
        RuleForms forms;
        EXPECT_FALSE(ParseRule(line, forms, fx.hosts())) << line;
        std::vector<std::string> expected = c.messages;
        // After the detailed message the parser adds one that quotes the whole endpoint, so each
        // case logs exactly two lines in this order.
        expected.push_back(std::string("Corvane : ParseRule: invalid to address \"") + c.endpoint +
                           "\" .\n");
        EXPECT_EQ(fx.log().Take(), expected) << line;
    }
}

TEST(ParseRule6, FamiliesMixedAcrossTheLineAreRefused) {
    auto fx = Machine();
    // In the second line the target is IPv4-mapped and therefore counts as IPv4, so it conflicts
    // with the IPv6 source although both are written in brackets.
    for (const char* line : {"ALLOW TCP OUT FROM 10.0.0.1 TO [2001:db8::1]",
                             "ALLOW TCP OUT FROM [2001:db8::1] TO [::ffff:10.0.0.1]"}) {
        RuleForms forms;
        EXPECT_FALSE(ParseRule(line, forms, fx.hosts())) << line;
        auto messages = fx.log().Take();
        // Both ends are valid by themselves, so the conflict is the only message, without a
        // complaint about either address.
        ASSERT_EQ(messages.size(), 1u) << line;
        EXPECT_NE(messages[0].find("are of different families (IPv4 and IPv6)"), std::string::npos)
            << messages[0];
    }
}

TEST(ParseRule6, IpRecordOnlyParseTakesNoIpv6Line) {
    auto fx = Machine();
    flt_rule rule;
    // This form of ParseRule can only return an IPv4 record. A correct line with an IPv6 meaning
    // alone makes it return false, but nothing is logged, since the line is not malformed.
    EXPECT_FALSE(ParseRule("ALLOW TCP OUT FROM ANY TO [2001:db8::1]", rule, fx.hosts()));
    EXPECT_TRUE(fx.log().Take().empty());
    // A mapped address does fit the IPv4 record, so here the same call succeeds.
    ASSERT_TRUE(ParseRule("ALLOW TCP OUT FROM ANY TO [::ffff:10.1.2.3]", rule, fx.hosts()));
    EXPECT_EQ(rule.to_addr, inet_addr("10.1.2.3"));
}

TEST(ParseRule6, WithoutIpv6NetworksSelfHasNoIpv6Meaning) {
    test::RulesFixture fx;  // an injected address only: no [_hosts6_]
    RuleForms forms;
    ASSERT_TRUE(ParseRule("ALLOW TCP OUT FROM SELF TO [2001:db8::1]", forms, fx.hosts()));
    // Success does not promise a rule. The written IPv6 target excludes the IPv4 form, and SELF
    // has no IPv6 address to pair with it, so both forms stay empty and a caller has to expect
    // that.
    EXPECT_FALSE(forms.rule);
    EXPECT_TRUE(forms.rules6.empty());
}

}  // namespace
}  // namespace cv
