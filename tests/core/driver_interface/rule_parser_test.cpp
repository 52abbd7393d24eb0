#include "core/driver_interface/rule_parser.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/driver_interface/error_report.h"
#include "core/driver_interface/inet_addr.h"
#include "tests/core/driver_interface/rules_fixture.h"

namespace cv {
namespace {

uint32_t A(const char* dotted) {
    return inet_addr(dotted);
}
uint32_t M(int bits) {
    return bits == 0 ? 0 : htonl(0xFFFFFFFFu << (32 - bits));
}
uint16_t P(int port) {
    return htons(static_cast<uint16_t>(port));
}

struct Endpoint {
    uint32_t addr, mask;
    uint16_t lo, hi;
};

struct Expected {
    uint32_t action;
    int32_t protocol, direction;
    Endpoint from, to;
    uint32_t log;
    std::string name;  // up to 32 bytes, compared over the whole field
};

struct GoodCase {
    const char* line;
    Expected rule;
};

void ExpectRule(const flt_rule& r, const Expected& e, const std::string& what) {
    EXPECT_EQ(r.chain, 0u) << what;
    EXPECT_EQ(r.action, e.action) << what;
    EXPECT_EQ(r.protocol, e.protocol) << what;
    EXPECT_EQ(r.direction, e.direction) << what;
    EXPECT_EQ(r.from_addr, e.from.addr) << what;
    EXPECT_EQ(r.from_mask, e.from.mask) << what;
    EXPECT_EQ(r.from_port_lo, e.from.lo) << what;
    EXPECT_EQ(r.from_port_hi, e.from.hi) << what;
    EXPECT_EQ(r.to_addr, e.to.addr) << what;
    EXPECT_EQ(r.to_mask, e.to.mask) << what;
    EXPECT_EQ(r.to_port_lo, e.to.lo) << what;
    EXPECT_EQ(r.to_port_hi, e.to.hi) << what;
    EXPECT_EQ(r.log, e.log) << what;
    for (uint8_t b : r.users)
        EXPECT_EQ(b, 0) << what;
    char name[32] = {};
    std::memcpy(name, e.name.data(), std::min(e.name.size(), sizeof name));
    EXPECT_EQ(std::string(r.name, sizeof r.name), std::string(name, sizeof name)) << what;
}

const Endpoint kAny{0, 0, 0, 0};
const Endpoint kSelf{A("192.168.1.5"), 0, 0, 0};
const Endpoint kLocalnet{A("192.168.1.0"), M(24), 0, 0};
const std::string k40(40, 'L');

TEST(ParseRule, ValidLines) {
    const GoodCase cases[] = {
        {"ALLOW TCP OUT FROM SELF TO LOCALNET", {1, 6, 1, kSelf, kLocalnet, 1, ""}},
        {"web: allow tcp out from any to any:80", {1, 6, 1, kAny, {0, 0, P(80), 0}, 1, "web"}},
        {"ALLOW TCP OUT FROM ANY TO ANY:137-139", {1, 6, 1, kAny, {0, 0, P(137), P(139)}, 1, ""}},
        {"ALLOW UDP IN FROM ANY TO ANY:0-100", {1, 17, 0, kAny, {0, 0, 0, P(100)}, 1, ""}},
        {"ALLOW UDP OUT FROM SELF:137-139 TO LOCALNET:137-139 NOLOG",
         {1,
          17,
          1,
          {A("192.168.1.5"), 0, P(137), P(139)},
          {A("192.168.1.0"), M(24), P(137), P(139)},
          0,
          ""}},
        {"DENY  *   IN  FROM LOCALNET TO SELF NOLOG", {2, -1, 0, kLocalnet, kSelf, 0, ""}},
        {"ALLOW IP  *   FROM 10.0.0.0/8 TO 1.2.3.4/0 count",
         {1, 0, -1, {A("10.0.0.0"), M(8), 0, 0}, {A("1.2.3.4"), 0, 0, 0}, 2, ""}},
        {"ALLOW UDP OUT FROM SELF TO 255.255.255.255 NOLOG",
         {1, 17, 1, kSelf, {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0}, 0, ""}},
        {"\t ALLOW\tTCP \t OUT FROM 10.1.2.3/24abc:8080 TO 5.6.7.8/32:1-65535",
         {1,
          6,
          1,
          {A("10.1.2.3"), M(24), P(8080), 0},
          {A("5.6.7.8"), M(32), P(1), P(65535)},
          1,
          ""}},
        {"ALLOW TCP OUT FROM LOCALNET/16 TO localhost/8",
         {1, 6, 1, kLocalnet, {A("127.0.0.1"), M(8), 0, 0}, 1, ""}},
        {"ALLOW TCP OUT FROM 10.1 TO 0x7f.1:80x",
         {1, 6, 1, {A("10.0.0.1"), ~0u, 0, 0}, {A("127.0.0.1"), ~0u, P(80), 0}, 1, ""}},
        {"Deny Udp Out From 012.0.0.1 To localhost:0-0",
         {2, 17, 1, {A("10.0.0.1"), ~0u, 0, 0}, {A("127.0.0.1"), ~0u, 0, 0}, 1, ""}},
        {": ALLOW TCP OUT FROM ANY TO ANY", {1, 6, 1, kAny, kAny, 1, ""}},
    };
    test::RulesFixture fx;
    for (const auto& c : cases) {
        flt_rule r;
        std::memset(&r, 0xAB, sizeof r);
        ASSERT_TRUE(ParseRule(c.line, r, fx.hosts())) << c.line;
        ExpectRule(r, c.rule, c.line);
        EXPECT_EQ(fx.log().Take(), std::vector<std::string>{}) << c.line;
    }
}

TEST(ParseRule, LongLabelFillsTheWholeName) {
    test::RulesFixture fx;
    flt_rule r;
    ASSERT_TRUE(ParseRule(k40 + ": DENY * * FROM ANY TO ANY", r, fx.hosts()));
    EXPECT_EQ(std::string(r.name, sizeof r.name), std::string(32, 'L'));
    ASSERT_TRUE(ParseRule(std::string(31, 'x') + ": DENY * * FROM ANY TO ANY", r, fx.hosts()));
    EXPECT_EQ(std::string(r.name, sizeof r.name), std::string(31, 'x') + '\0');
}

struct BadCase {
    const char* line;
    std::vector<std::string> messages;
};

TEST(ParseRule, Failures) {
    const std::string kNotFound = "DriverInterface: host file not found";
    const BadCase cases[] = {
        {"", {"Corvane: ParseRule: filter ALLOW or DENY is missing. \n"}},
        {" \t ", {"Corvane: ParseRule: filter ALLOW or DENY is missing. \n"}},
        {"label:", {"Corvane : ParseRule: filter ALLOW or DENY is missing.\n"}},
        {"label: ", {}},
        {"ALLOW", {"Corvane : ParseRule: protocol TCP, UDP, IP or * is missing. \n"}},
        {"ALLOW TCP", {"Corvane : ParseRule: direction IN, OUT or * is missing.\n"}},
        {"ALLOW TCP OUT", {"Corvane : ParseRule: keyword FROM is missing.\n"}},
        {"ALLOW TCP OUT FROM", {"Corvane : ParseRule: from address is missing.\n"}},
        {"ALLOW TCP OUT FROM ANY", {"Corvane : ParseRule: keyword TO is missing.\n"}},
        {"ALLOW TCP OUT FROM ANY TO", {"Corvane : ParseRule: to address is missing.\n"}},
        {"PERMIT TCP OUT FROM ANY TO ANY", {}},
        {"ALLOW ICMP OUT FROM ANY TO ANY", {}},
        {"ALLOW TCP UP FROM ANY TO ANY", {}},
        {"ALLOW TCP OUT ANY TO ANY", {}},
        {"ALLOW TCP OUT FROM ANY INTO ANY", {}},
        {"ALLOW TCP OUT FROM ANY TO ANY NOLOG extra",
         {"Corvane : ParseRule: invalid to address \"NOLOG extra\" .\n"}},
        {"ALLOW TCP OUT FROM ANY TO ANY ", {"Corvane : ParseRule: invalid to address \"\" .\n"}},
        {"ALLOW TCP OUT FROM ANY TO ANY LOG",
         {"Corvane : ParseRule: invalid to address \"LOG\" .\n"}},
        {"ALLOW TCP OUT FROM 10.0.0.0/33 TO ANY",
         {"Corvane : GetAmp: Invalid mask 33 \n",
          "Corvane : ParseRule: invalid from address \"10.0.0.0/33\" .\n"}},
        {"ALLOW TCP OUT FROM ANY TO 10.0.0.0/-1",
         {"Corvane : GetAmp: Invalid mask -1 \n",
          "Corvane : ParseRule: invalid to address \"10.0.0.0/-1\" .\n"}},
        {"ALLOW TCP OUT FROM 1.2.3.4/x TO ANY",
         {"Corvane : GetAmp: Invalid mask x \n",
          "Corvane : ParseRule: invalid from address \"1.2.3.4/x\" .\n"}},
        {"ALLOW TCP OUT FROM 1.2.3.4/00 TO ANY",
         {"Corvane : GetAmp: Invalid mask 00 \n",
          "Corvane : ParseRule: invalid from address \"1.2.3.4/00\" .\n"}},
        {"ALLOW TCP OUT FROM 1.2.3.4/:80 TO ANY",
         {"Corvane : GetAmp: Invalid mask  \n",
          "Corvane : ParseRule: invalid from address \"1.2.3.4/:80\" .\n"}},
        {"ALLOW TCP OUT FROM ANY TO 300.1.1.1",
         {kNotFound, kNotFound, "DriverInterface: Invalid hostname : 300.1.1.1",
          "Corvane : GetAmp: Invalid address 300.1.1.1 \n",
          "Corvane : ParseRule: invalid to address \"300.1.1.1\" .\n"}},
        {"ALLOW TCP OUT FROM 1.2.3.4:80/8 TO ANY",
         {kNotFound, kNotFound, "DriverInterface: Invalid hostname : 1.2.3.4:80",
          "Corvane : GetAmp: Invalid address 1.2.3.4:80 \n",
          "Corvane : ParseRule: invalid from address \"1.2.3.4:80/8\" .\n"}},
        {"ALLOW TCP OUT FROM ANY TO ANY:65536",
         {"Corvane : Invalid port: 65536.\n",
          "Corvane : ParseRule: invalid to address \"ANY:65536\" .\n"}},
        {"ALLOW TCP OUT FROM ANY TO ANY:",
         {"Corvane : Invalid port: .\n", "Corvane : ParseRule: invalid to address \"ANY:\" .\n"}},
        {"ALLOW TCP OUT FROM ANY:00 TO ANY",
         {"Corvane : Invalid port: 00.\n",
          "Corvane : ParseRule: invalid from address \"ANY:00\" .\n"}},
        {"ALLOW TCP OUT FROM ANY TO ANY:80-",
         {"Corvane : GetAmp: Invalid port2  .\n",
          "Corvane : ParseRule: invalid to address \"ANY:80-\" .\n"}},
        {"ALLOW TCP OUT FROM ANY TO ANY:1-x",
         {"Corvane : GetAmp: Invalid port2 x .\n",
          "Corvane : ParseRule: invalid to address \"ANY:1-x\" .\n"}},
    };
    test::RulesFixture fx;
    for (const auto& c : cases) {
        flt_rule r;
        EXPECT_FALSE(ParseRule(c.line, r, fx.hosts())) << c.line;
        EXPECT_EQ(fx.log().Take(), c.messages) << c.line;
    }
}

TEST(ParseRule, LineEndsAtNul) {
    test::RulesFixture fx;
    flt_rule r;
    std::string line("ALLOW TCP OUT FROM ANY TO ANY\0 junk", 35);
    EXPECT_TRUE(ParseRule(line, r, fx.hosts()));
}

TEST(ParseRule, MissingAliasRegeneratesHostsFile) {
    test::RulesFixture fx;
    fx.dir().Write("hosts.dat", "[_hosts_]\nANY=0.0.0.0/0\n");
    flt_rule r;
    ASSERT_TRUE(ParseRule("ALLOW TCP OUT FROM SELF TO ANY", r, fx.hosts()));
    EXPECT_EQ(r.from_addr, A("192.168.1.5"));
    EXPECT_EQ(fx.log().Take(), std::vector<std::string>{"DriverInterface: host file not found"});
    EXPECT_EQ(fx.dir().Read("hosts.dat"), HostsFileContent("192.168.1.5"));
}

TEST(ParseRule, UnwritableHostsFileFailsTheAlias) {
    test::LogCapture log;
    test::TempDir dir;
    HostsFile hosts(dir.File("missing"), [] { return std::string("10.0.0.1"); });
    flt_rule r;
    EXPECT_FALSE(ParseRule("ALLOW TCP OUT FROM SELF TO ANY", r, hosts));
    EXPECT_EQ(log.Take(),
              (std::vector<std::string>{"DriverInterface: host file not found",
                                        "Corvane : GetAmp: Invalid address SELF \n",
                                        "Corvane : ParseRule: invalid from address \"SELF\" .\n"}));
}

TEST(ErrorReport, CutsAt1023Bytes) {
    test::LogCapture log;
    std::string big(2000, 'a');
    ReportError("x%sy", big.c_str());
    ReportError("%d-%s", 7, "ok");
    auto messages = log.Take();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "x" + std::string(1022, 'a'));
    EXPECT_EQ(messages[1], "7-ok");
}

TEST(GetAmp, LeavesOutputsOnFailure) {
    test::RulesFixture fx;
    uint32_t a = 1, m = 2;
    uint16_t p = 3, q = 4;
    EXPECT_FALSE(GetAmp("1.2.3.4:99999", a, m, p, q, fx.hosts()));
    EXPECT_EQ(std::vector<uint32_t>({a, m, p, q}), std::vector<uint32_t>({1, 2, 3, 4}));
    EXPECT_TRUE(GetAmp("1.2.3.4/16:5-6", a, m, p, q, fx.hosts()));
    EXPECT_EQ(std::vector<uint32_t>({a, m, p, q}),
              std::vector<uint32_t>({A("1.2.3.4"), M(16), P(5), P(6)}));
}

struct AddrCase {
    const char* text;
    uint32_t addr;  // network order
};

TEST(InetAddr, ClassicForms) {
    const AddrCase cases[] = {
        {"1.2.3.4", A("1.2.3.4")},        {"0.0.0.0", 0},
        {"10.1", A("10.0.0.1")},          {"10.1.2", A("10.1.0.2")},
        {"167772161", A("10.0.0.1")},     {"0x0A.0.0.1", A("10.0.0.1")},
        {"012.0.0.1", A("10.0.0.1")},     {"1.2.0x1ff", A("1.2.1.255")},
        {"1.2.3.256", kInaddrNone},       {"256.1", kInaddrNone},
        {"1.2.3.4.5", kInaddrNone},       {"1.2.3.", kInaddrNone},
        {".1.2.3", kInaddrNone},          {"", kInaddrNone},
        {"08.1.1.1", kInaddrNone},        {"1.2.3.4 ", kInaddrNone},
        {"4294967296", kInaddrNone},      {"-1", kInaddrNone},
        {"255.255.255.255", kInaddrNone}, {"a.b.c.d", kInaddrNone},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InetAddr(c.text), c.addr) << c.text;
}

}  // namespace
}  // namespace cv
