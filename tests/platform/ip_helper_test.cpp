/*
 * Checks the route and address lookups in two stages: fixed route text is parsed into rows and
 * searched for an interface, then the live tables are compared with the source address the kernel
 * picks. The sample text and the name-to-index function feed both the parser test and the
 * parameterised search cases, so a changed row shifts expectations in both. Addresses are compared
 * as 32-bit values in network byte order.
 */
#include "platform/ip_helper.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/unique_fd.h"

namespace cv {
namespace {

// Malformed text fails the calling test but does not stop it.
uint32_t Ip(const char* dotted) {
    in_addr a{};
    EXPECT_EQ(::inet_pton(AF_INET, dotted, &a), 1);
    return a.s_addr;
}

// The hex fields are network-order values printed as little-endian numbers, so 0102A8C0 holds the
// bytes C0 A8 02 01, which is 192.168.2.1. The malformed row has to be skipped and not end the
// parse, since tun0 after it is expected as the fourth row.
constexpr const char* kRouteText =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
    "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
    "eth1\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
    "wlan0\t0000000A\t00000000\t0001\t0\t0\t600\t000000FF\t0\t0\t0\n"
    "bad\tzz\n"
    "tun0\t0000000A\t00000000\t0001\t0\t0\t600\t0000FFFF\t0\t0\t0";  // no final line feed

uint32_t FakeIndex(const std::string& name) {
    if (name == "eth0")
        return 2;
    if (name == "eth1")
        return 5;
    if (name == "wlan0")
        return 3;
    if (name == "tun0")
        return 4;
    return 0;
}

TEST(IpHelper, ParsesRouteTable) {
    auto rows = ParseRouteTable(kRouteText, FakeIndex);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].dest, 0u);
    EXPECT_EQ(rows[0].next_hop, Ip("192.168.2.1"));
    EXPECT_EQ(rows[0].metric1, 100u);
    EXPECT_EQ(rows[0].if_index, 2u);
    EXPECT_EQ(rows[1].dest, Ip("192.168.2.0"));
    EXPECT_EQ(rows[1].mask, Ip("255.255.255.0"));
    EXPECT_EQ(rows[1].if_index, 5u);
    EXPECT_EQ(rows[2].dest, Ip("10.0.0.0"));
    EXPECT_EQ(rows[2].mask, Ip("255.0.0.0"));
    EXPECT_EQ(rows[3].if_index, 4u);
    EXPECT_TRUE(ParseRouteTable("", FakeIndex).empty());
}

struct RouteCase {
    const char* name;
    const char* to;
    std::optional<uint32_t> if_index;
};

class BestRoute : public ::testing::TestWithParam<RouteCase> {};

TEST_P(BestRoute, PicksGreatestMetricFirstOfEqual) {
    auto rows = ParseRouteTable(kRouteText, FakeIndex);
    EXPECT_EQ(BestRouteInterface(rows, Ip(GetParam().to)), GetParam().if_index);
}

INSTANTIATE_TEST_SUITE_P(Cases, BestRoute,
                         ::testing::Values(RouteCase{"OnlyDefault", "8.8.8.8", 2u},
                                           RouteCase{"LanTiesDefaultFirstWins", "192.168.2.9", 2u},
                                           RouteCase{"GreaterMetricWins", "10.1.2.3", 3u},
                                           RouteCase{"EqualMetricFirstRowWins", "10.0.9.9", 3u}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IpHelper, NoMatchingRoute) {
    std::vector<IpForwardRow> rows{{Ip("10.0.0.0"), Ip("255.0.0.0"), 0, 5, 1}};
    EXPECT_FALSE(BestRouteInterface(rows, Ip("192.168.0.1")));
    EXPECT_FALSE(BestRouteInterface({}, Ip("192.168.0.1")));
}

TEST(IpHelper, InterfaceAddressIsFirstRowOfTheInterface) {
    std::vector<IpAddrRow> addrs{{Ip("127.0.0.1"), Ip("255.0.0.0"), 1},
                                 {Ip("192.168.2.5"), Ip("255.255.255.0"), 2},
                                 {Ip("192.168.7.5"), Ip("255.255.255.0"), 2}};
    EXPECT_EQ(InterfaceAddress(addrs, 2), Ip("192.168.2.5"));
    // Zero stands for an interface without a row.
    EXPECT_EQ(InterfaceAddress(addrs, 9), 0u);
}

TEST(IpHelper, LiveTablesAgreeWithTheKernelsSourceChoice) {
    auto routes = GetIpForwardTable();
    ASSERT_TRUE(routes);
    auto addrs = GetIpAddrTable();
    ASSERT_TRUE(addrs);
    bool has_loopback = false;
    for (const auto& a : *addrs)
        has_loopback |= a.addr == Ip("127.0.0.1");
    EXPECT_TRUE(has_loopback);

    // A documentation address with one route toward it: the connect of a UDP
    // socket sends nothing.
    uint32_t target = 0;
    // With one matching route the greatest-metric rule and the kernel's own rule can't disagree;
    // with several they may.
    for (const char* candidate : {"198.51.100.1", "203.0.113.1", "192.0.2.1"}) {
        int matching = 0;
        for (const auto& r : *routes)
            matching += (r.dest & r.mask) == (Ip(candidate) & r.mask);
        if (matching == 1) {
            target = Ip(candidate);
            break;
        }
    }
    if (!target)
        GTEST_SKIP() << "needs a documentation address with exactly one route";
    UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(s);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = target;
    ASSERT_EQ(::connect(s.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    // The connect made the kernel choose a source address for the socket, which getsockname now
    // reports.
    ASSERT_EQ(::getsockname(s.get(), reinterpret_cast<sockaddr*>(&local), &len), 0);
    EXPECT_EQ(LocalAddressToward(target), local.sin_addr.s_addr);
}

}  // namespace
}  // namespace cv
