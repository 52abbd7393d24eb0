// Loading filters.dat sends each line's IPv6 records beside its IPv4 one.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "core/driver_interface/driver_interface.h"
#include "tests/core/driver_interface/session_fixture.h"

namespace cv {
namespace {

using test::SessionFixture;

// Runs a whole load and compares the IPv6 rule records in the order sent. Each is turned into a
// line of chain, name, target address, port and first users byte, so a failure can be read
// directly.
TEST(ChainLoader6, SendsTheIpv6RecordsInLineOrderWithChainUsersAndNames) {
    SessionFixture f;
    LocalNetwork6 global;
    global.address = *Inet6Addr("2001:db8:1::5");
    global.prefix = 64;
    // The hosts file supplies this machine's addresses, which words such as SELF and LOCALNET in
    // the rules stand for.
    f.install().Write("hosts.dat", HostsFileContent("192.168.1.5") + Hosts6Content({global}));
    f.WriteFilters(
        "[_main_]\ndefault=loopback custom\n[_users_]\n*=*\n"
        "[loopback]\nALLOW * * FROM localhost/8 TO localhost/8 NOLOG\n"
        "[custom]\n; comment\nweb6: ALLOW TCP OUT FROM SELF TO [2001:db8::/32]:443\n"
        "ALLOW * * FROM ANY TO ANY\nDENY UDP OUT FROM LOCALNET TO [::1]:53\n"
        "DENY TCP OUT FROM 10.0.0.1 TO [2001:db8::1]\n");
    DriverInterface di(f.connector, f.Options());
    ASSERT_TRUE(di.OpenDriver());

    std::vector<std::string> got;
    for (const auto& call : f.connector.CallsWithCode(IOCTL_CMD_APPEND_RULE6)) {
        ASSERT_EQ(call.input.size(), sizeof(flt_rule6));
        flt_rule6 r;
        std::memcpy(&r, call.input.data(), sizeof r);
        char to[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET6, r.to_addr, to, sizeof to);
        got.push_back(std::to_string(r.chain) + " " +
                      std::string(r.name, strnlen(r.name, sizeof r.name)) + " " + to + " " +
                      std::to_string(ntohs(r.to_port_lo)) + " users " + std::to_string(r.users[0]));
    }
    // FROM ANY TO ANY is sent once, as IPv4 (both masks 0 fit every address);
    // the mixed line is dropped.
    EXPECT_EQ(got, (std::vector<std::string>{"0 loopback:1 ::1 0 users 1",
                                             "0 web6 2001:db8:: 443 users 1",
                                             "0 custom:4 ::1 53 users 1"}));
    // The two are the loopback rule, which is sent in both forms, and FROM ANY TO ANY.
    EXPECT_EQ(f.connector.CallsWithCode(IOCTL_CMD_APPEND_RULE).size(), 2u);
}

}  // namespace
}  // namespace cv
