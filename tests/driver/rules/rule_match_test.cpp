#include "driver/rules/rule_match.h"

#include <gtest/gtest.h>

#include "common/sid.h"
#include "tests/driver/core_support.h"

namespace cv::drv {
namespace {

using namespace test;

constexpr uint32_t kSelf = Ip(192, 168, 1, 5);
constexpr uint32_t kRemote = Ip(203, 0, 113, 9);

// Ports default to 0 and 0, which leaves the port open: a low port of 0 fits any port. An address
// and mask of 0 likewise fit any address.
flt_rule WithFrom(flt_rule r, uint32_t addr, uint32_t mask, uint16_t lo = 0, uint16_t hi = 0) {
    r.from_addr = addr;
    r.from_mask = mask;
    r.from_port_lo = Port(lo);
    r.from_port_hi = Port(hi);
    return r;
}

flt_rule WithTo(flt_rule r, uint32_t addr, uint32_t mask, uint16_t lo = 0, uint16_t hi = 0) {
    r.to_addr = addr;
    r.to_mask = mask;
    r.to_port_lo = Port(lo);
    r.to_port_hi = Port(hi);
    return r;
}

// Replaces the rule's whole user set with the given bits. Bit b is in byte b / 8 at position b %
// 8, so 3 sets 0x08 in byte 0 and 127 sets 0x80 in byte 15.
flt_rule Users(flt_rule r, std::initializer_list<int> bits) {
    std::memset(r.users, 0, sizeof r.users);
    for (int b : bits)
        r.users[b / 8] |= uint8_t(1 << (b % 8));
    return r;
}

// 'ALLOW TCP * FROM SELF TO ANY:80'
const flt_rule kSelfToWeb =
    WithTo(WithFrom(Rule(kActionAllow, kProtoTcp, kDirAny), kSelf, kMask32), 0, 0, 80);
// 'DENY * IN FROM 10.0.0.0/8 TO ANY'
const flt_rule kInFromTen =
    WithFrom(Rule(kActionDeny, kProtoAny, kDirIn), Ip(10, 0, 0, 0), Ip(255, 0, 0, 0));
// Both ends of the range count: 137, 138 and 139 fit, 136 and 140 do not.
const flt_rule kAnyTcpToPorts = WithTo(Rule(kActionAllow, kProtoTcp, kDirOut), 0, 0, 137, 139);
// A low port of 0 means any port, whatever the high port says, so even 65535 fits.
const flt_rule kPortFrom0To100 = WithTo(Rule(kActionAllow, kProtoTcp, kDirOut), 0, 0, 0, 100);
// A high port of 0 means that there is no range and only the low port fits: 100 does, 99 and 101
// do not.
const flt_rule kPort100Only = WithTo(Rule(kActionAllow, kProtoTcp, kDirOut), 0, 0, 100, 0);
// Chosen to expose a comparison without byte swapping. In network order on a little-endian
// machine, port 256 would read as 1 and the low limit 1 as 256, so 256 would wrongly fall below
// the range.
const flt_rule kPorts1To300 = WithTo(Rule(kActionAllow, kProtoUdp, kDirOut), 0, 0, 1, 300);

// For outgoing traffic the local end is the source and the remote end the destination.
flt_event Out(uint32_t proto, uint16_t local_port, uint32_t remote, uint16_t remote_port) {
    return Record(kEventConnect, kDirOut, proto, Endpoint(kSelf, local_port),
                  Endpoint(remote, remote_port));
}
// For incoming traffic the remote end is the source. The parameters therefore run remote first,
// with the local port last.
flt_event In(uint32_t proto, uint32_t remote, uint16_t remote_port, uint16_t local_port) {
    return Record(kEventConnect, kDirIn, proto, Endpoint(remote, remote_port),
                  Endpoint(kSelf, local_port));
}

// The name is also used as the gtest parameter name, so it must be unique and consist of letters,
// digits and underscores. The user is an index into the rule's user bits, not an account id.
struct FitCase {
    const char* name;
    flt_rule rule;
    flt_event record;
    uint32_t user;
    bool fits;
};

class RuleFitsTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(RuleFitsTest, Decides) {
    const FitCase& c = GetParam();
    EXPECT_EQ(RuleFits(c.rule, c.record, c.user), c.fits) << c.name;
}

const flt_event kOutWeb = Out(6, 40000, kRemote, 80);

INSTANTIATE_TEST_SUITE_P(
    Cases, RuleFitsTest,
    ::testing::Values(
        FitCase{"self_to_web_outgoing", kSelfToWeb, kOutWeb, 0, true},
        FitCase{"self_to_web_incoming_from_80", kSelfToWeb, In(6, kRemote, 80, 40000), 0, true},
        FitCase{"self_to_web_incoming_to_local_80", kSelfToWeb, In(6, kRemote, 40000, 80), 0,
                false},
        FitCase{"self_to_web_other_local", kSelfToWeb,
                Record(1, kDirOut, 6, Endpoint(Ip(192, 168, 1, 6), 1), Endpoint(kRemote, 80)), 0,
                false},
        FitCase{"self_to_web_udp", kSelfToWeb, Out(17, 40000, kRemote, 80), 0, false},
        FitCase{"in_from_ten", kInFromTen, In(6, Ip(10, 1, 2, 3), 5000, 22), 0, true},
        FitCase{"in_from_ten_udp", kInFromTen, In(17, Ip(10, 1, 2, 3), 5000, 22), 0, true},
        FitCase{"in_from_ten_outgoing", kInFromTen,
                Record(1, kDirOut, 6, Endpoint(Ip(10, 1, 2, 3), 5), Endpoint(Ip(10, 1, 2, 4), 6)),
                0, false},
        FitCase{"in_from_eleven", kInFromTen, In(6, Ip(11, 1, 2, 3), 5000, 22), 0, false},
        FitCase{"ports_0_100_any", kPortFrom0To100, Out(6, 1, kRemote, 65535), 0, true},
        FitCase{"ports_100_0_exact", kPort100Only, Out(6, 1, kRemote, 100), 0, true},
        FitCase{"ports_100_0_99", kPort100Only, Out(6, 1, kRemote, 99), 0, false},
        FitCase{"ports_100_0_101", kPort100Only, Out(6, 1, kRemote, 101), 0, false},
        FitCase{"ports_137", kAnyTcpToPorts, Out(6, 1, kRemote, 137), 0, true},
        FitCase{"ports_138", kAnyTcpToPorts, Out(6, 1, kRemote, 138), 0, true},
        FitCase{"ports_139", kAnyTcpToPorts, Out(6, 1, kRemote, 139), 0, true},
        FitCase{"ports_136", kAnyTcpToPorts, Out(6, 1, kRemote, 136), 0, false},
        FitCase{"ports_140", kAnyTcpToPorts, Out(6, 1, kRemote, 140), 0, false},
        FitCase{"ports_compared_in_host_order", kPorts1To300, Out(17, 1, kRemote, 256), 0, true},
        FitCase{"direction_in_rule_out_record", Rule(kActionAllow, -1, kDirIn), kOutWeb, 0, false},
        FitCase{"rule_direction_invalid", Rule(kActionAllow, -1, 5), kOutWeb, 0, false},
        FitCase{"record_direction_invalid", Rule(kActionAllow, -1, kDirAny),
                Record(1, 2, 6, Endpoint(kSelf, 1), Endpoint(kRemote, 2)), 0, false},
        FitCase{"raw_ip_protocol", Rule(kActionAllow, kProtoIp, kDirAny), Out(0, 0, kRemote, 0), 0,
                true},
        FitCase{"user_bit_set", Users(Rule(kActionAllow, -1, kDirAny), {3}), kOutWeb, 3, true},
        FitCase{"user_bit_clear", Users(Rule(kActionAllow, -1, kDirAny), {3}), kOutWeb, 2, false},
        FitCase{"user_bit_127", Users(Rule(kActionAllow, -1, kDirAny), {127}), kOutWeb, 127, true},
        FitCase{"user_beyond_list", Rule(kActionAllow, -1, kDirAny), kOutWeb, 128, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A core with one process bound to chain 0.
struct MatchFixture : ::testing::Test {
    // gtest builds a new fixture for each test, so changes to chains, names and users do not carry
    // over.
    Core core;
    // Receives the deciding rule when its address is passed to MatchRules. The argument can be
    // left out.
    flt_rule copy{};
    // MatchRules writes the decision into the record it is given, so tests that compare several
    // inputs work on separate records.
    flt_event record = Out(6, 40000, kRemote, 80);
};

TEST_F(MatchFixture, StartupRuleAllowsEveryProtocolAndNamesItself) {
    for (uint32_t proto : {6u, 17u, 0u}) {
        flt_event r = Out(proto, 40000, kRemote, 80);
        EXPECT_EQ(MatchRules(core.state.rules(), r, {}, &copy), kActionAllow);
        EXPECT_EQ(+r.decision, kDecisionAllowed);
        EXPECT_EQ(RuleName(copy), "startup");
        EXPECT_EQ(+copy.log, kLogOn);
        EXPECT_EQ(+copy.chain, 0u);
    }
}

TEST_F(MatchFixture, InactiveChainDeniesWithTheDefaultRuleAndLeavesTheDecision) {
    ASSERT_EQ(core.Control(IOCTL_CMD_CLEAR_CHAIN, Bytes(uint32_t{0}), 0).status, STATUS_SUCCESS);
    ASSERT_EQ(core.Append(Rule(kActionAllow, -1, kDirAny, "all")), STATUS_SUCCESS);
    EXPECT_EQ(MatchRules(core.state.rules(), record, {}, &copy), kActionDeny);
    EXPECT_EQ(+record.decision, kDecisionNone);
    EXPECT_EQ(RuleName(copy), "default");
    EXPECT_EQ(+copy.action, kActionDeny);
    EXPECT_EQ(+copy.log, kLogOn);
}

TEST_F(MatchFixture, RecordWithoutIpv4EndpointsIsDeniedWithoutCopy) {
    std::memset(&copy, 0x5A, sizeof copy);
    const flt_rule sentinel = copy;
    flt_event no_local = record;
    no_local.src.family = 0;
    flt_event bad_len = record;
    bad_len.addr_len = 28;
    flt_event no_remote = record;
    no_remote.dst.family = 23;
    for (flt_event* r : {&no_local, &bad_len, &no_remote}) {
        EXPECT_EQ(MatchRules(core.state.rules(), *r, {}, &copy), kActionDeny);
        EXPECT_EQ(r->decision, kDecisionNone);
        EXPECT_EQ(std::memcmp(&copy, &sentinel, sizeof copy), 0);
    }
}

TEST_F(MatchFixture, FirstAppendedFittingRuleDecides) {
    core.Control(IOCTL_CMD_CLEAR_CHAIN, Bytes(uint32_t{0}), 0);
    core.Append(Rule(kActionAllow, kProtoUdp, kDirAny, "udp"));
    core.Append(Rule(kActionDeny, kProtoTcp, kDirOut, "first"));
    core.Append(Rule(kActionAllow, kProtoTcp, kDirOut, "second"));
    core.Control(IOCTL_CMD_ACTIVATE_CHAIN, Bytes(uint32_t{0}), 0);
    EXPECT_EQ(MatchRules(core.state.rules(), record, {}, &copy), kActionDeny);
    EXPECT_EQ(+record.decision, kDecisionDenied);
    EXPECT_EQ(RuleName(copy), "first");
    EXPECT_EQ(+copy.chain, 0u);
}

TEST_F(MatchFixture, NoFittingRuleDeniesWithDefaultAndStoresTheDecision) {
    core.Control(IOCTL_CMD_CLEAR_CHAIN, Bytes(uint32_t{0}), 0);
    core.Append(Rule(kActionAllow, kProtoUdp, kDirAny, "udp"));
    core.Control(IOCTL_CMD_ACTIVATE_CHAIN, Bytes(uint32_t{0}), 0);
    EXPECT_EQ(MatchRules(core.state.rules(), record, {}), kActionDeny);
    EXPECT_EQ(+record.decision, kDecisionDenied);
}

TEST_F(MatchFixture, UnknownActionFailsClosed) {
    core.Control(IOCTL_CMD_CLEAR_CHAIN, Bytes(uint32_t{0}), 0);
    core.Append(Rule(7, -1, kDirAny, "odd"));
    core.Control(IOCTL_CMD_ACTIVATE_CHAIN, Bytes(uint32_t{0}), 0);
    EXPECT_EQ(MatchRules(core.state.rules(), record, {}, &copy), kActionDeny);
}

TEST_F(MatchFixture, ProcessNamedAsAChainOwnerUsesThatChain) {
    core.Control(IOCTL_CMD_CLEAR_CHAIN, Bytes(uint32_t{5}), 0);
    core.Control(IOCTL_CMD_SET_CHAIN_NAME, IndexAndText(5, "/usr/bin/Browser"), 0);
    core.Append(Rule(kActionDeny, -1, kDirAny, "own"), 5);
    ASSERT_EQ(
        core.Control(IOCTL_CMD_SET_PROCESS_NAME, IndexAndText(100, "/usr/bin/browser"), 0).status,
        STATUS_SUCCESS);
    EXPECT_EQ(core.state.processes.GetProcessChain(100), 5u);
    // Not active yet: denied by default.
    EXPECT_EQ(MatchRules(core.state.rules(), record, {}, &copy), kActionDeny);
    EXPECT_EQ(RuleName(copy), "default");
    core.Control(IOCTL_CMD_ACTIVATE_CHAIN, Bytes(uint32_t{5}), 0);
    EXPECT_EQ(MatchRules(core.state.rules(), record, {}, &copy), kActionDeny);
    EXPECT_EQ(RuleName(copy), "own");
    record.pid = 101;  // another process stays on chain 0
    EXPECT_EQ(MatchRules(core.state.rules(), record, {}, &copy), kActionAllow);
}

TEST_F(MatchFixture, UserBitZeroFitsOwnersOutsideTheListOrAnyoneWithoutAList) {
    const Sid alice = Sid::Make(22, {1, 1000});
    const Sid bob = Sid::Make(22, {1, 1001});
    core.Control(IOCTL_CMD_CLEAR_CHAIN, Bytes(uint32_t{0}), 0);
    core.Append(Users(Rule(kActionAllow, -1, kDirAny, "others"), {0}));
    core.Control(IOCTL_CMD_ACTIVATE_CHAIN, Bytes(uint32_t{0}), 0);
    const auto alice_token = MakeTokenUser(alice, 0x1234);
    const auto bob_token = MakeTokenUser(bob);

    // Fewer than 2 entries: everyone is user 0.
    ASSERT_EQ(core.Control(IOCTL_CMD_SET_USERS, EncodeUserList({{}}), 0).status, STATUS_SUCCESS);
    EXPECT_EQ(MatchRules(core.state.rules(), record, alice_token), kActionAllow);

    ASSERT_EQ(core.Control(IOCTL_CMD_SET_USERS, EncodeUserList({{}, alice.bytes()}), 0).status,
              STATUS_SUCCESS);
    EXPECT_EQ(MatchRules(core.state.rules(), record, bob_token), kActionAllow);
    EXPECT_EQ(MatchRules(core.state.rules(), record, alice_token, &copy), kActionDeny);
    EXPECT_EQ(RuleName(copy), "default");
    EXPECT_EQ(MatchRules(core.state.rules(), record, {}), kActionAllow);  // no owner blob: user 0
}

}  // namespace
}  // namespace cv::drv
