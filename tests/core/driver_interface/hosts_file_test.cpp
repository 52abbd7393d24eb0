/*
 * Checks the alias file hosts.dat from both ends: the text that Generate writes, and what
 * LookupHost and LookupHost6 read back. The writing tests build HostsFile on a temporary folder
 * with callbacks that supply the local addresses, so the expected text does not depend on the
 * machine. The lookup tests mostly write the file by hand to include malformed values, then check
 * that the log holds just the expected messages. IPv4 aliases live in [_hosts_] and IPv6 ones in
 * [_hosts6_], and each lookup reads its own section.
 */
#include "core/driver_interface/hosts_file.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "core/driver_interface/inet_addr.h"
#include "tests/core/driver_interface/rules_fixture.h"

namespace cv {
namespace {

TEST(HostsFile, GeneratedContent) {
    const struct {
        const char* local;
        const char* content;
    } cases[] = {
        {"192.168.1.5",
         "[_hosts_]\nANY=0.0.0.0/0\nSELF=192.168.1.5/0\nLOCALNET=192.168.1.0/24\n"
         "localhost=127.0.0.1"},
        {"10.0.0.17",
         "[_hosts_]\nANY=0.0.0.0/0\nSELF=10.0.0.17/0\nLOCALNET=10.0.0.0/24\nlocalhost=127.0.0.1"},
        {"", "[_hosts_]\nANY=0.0.0.0/0\nSELF=/0\nLOCALNET=.0/24\nlocalhost=127.0.0.1"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        // Existing content must be replaced whole; an append or a merge would leave the old alias
        // in the comparison below.
        dir.Write("hosts.dat", "[_hosts_]\nold=1.1.1.1\nlonger content that must go\n");
        HostsFile hosts(dir.path(), [&] { return std::string(c.local); });
        ASSERT_TRUE(hosts.Generate()) << c.local;
        EXPECT_EQ(dir.Read("hosts.dat"), c.content) << c.local;
    }
}

TEST(HostsFile, GenerationFailsWithoutItsFolder) {
    test::TempDir dir;
    HostsFile hosts(dir.File("missing"), [] { return std::string("10.0.0.1"); });
    EXPECT_FALSE(hosts.Generate());
}

TEST(HostsFile, LookupHost) {
    const struct {
        const char* name;
        uint32_t addr;
        const char* mask;
    } cases[] = {
        {"ANY", 0, "0"},
        {"self", inet_addr("192.168.1.5"), "0"},
        {"LocalNet", inet_addr("192.168.1.0"), "24"},
        {"localhost", inet_addr("127.0.0.1"), ""},
        {"wide", inet_addr("1.2.3.4"), "12"},
        {"short", inet_addr("10.0.0.2"), ""},
        {"junk", kInaddrNone, ""},
    };
    test::RulesFixture fx;
    fx.dir().Write("hosts.dat",
                   HostsFileContent("192.168.1.5") + "\nwide=1.2.3.4/123\nshort=10.2/\njunk=a.b");
    for (const auto& c : cases) {
        // Filled without a terminator, so a lookup that leaves the mask untouched fails the string
        // comparison. Two digits and the terminator are all that fit.
        char mask[3] = {'x', 'y', 'z'};
        EXPECT_EQ(fx.hosts().LookupHost(c.name, mask), c.addr) << c.name;
        EXPECT_STREQ(mask, c.mask) << c.name;
    }
    EXPECT_EQ(fx.log().Take(), std::vector<std::string>{});
}

TEST(HostsFile, UnknownAliasMessageIsCutLikeEveryReport) {
    test::RulesFixture fx;
    // The prefix has 36 characters, so 987 of the 2000 letters remain in a report of 1023.
    const std::string name(2000, 'n');
    char mask[3];
    EXPECT_EQ(fx.hosts().LookupHost(name, mask), kInaddrNone);
    const std::string prefix = "DriverInterface: Invalid hostname : ";
    EXPECT_EQ(fx.log().Take(),
              (std::vector<std::string>{"DriverInterface: host file not found",
                                        "DriverInterface: host file not found",
                                        prefix + name.substr(0, 1023 - prefix.size())}));
}

TEST(HostsFile, Ipv6SectionFollowsTheIpv4Lines) {
    auto net = [](const char* text, int prefix) {
        LocalNetwork6 n;
        n.address = *Inet6Addr(text);
        n.prefix = prefix;
        return n;
    };
    // The first two addresses share 2001:db8:1::/64, so SELF lists both while LOCALNET names that
    // network once.
    const std::vector<LocalNetwork6> networks = {net("2001:db8:1::5", 64), net("2001:db8:1::6", 64),
                                                 net("fe80::5", 64)};
    test::TempDir dir;
    HostsFile hosts(
        dir.path(), [] { return std::string("192.168.1.5"); }, [&] { return networks; });
    ASSERT_TRUE(hosts.Generate());
    EXPECT_EQ(dir.Read("hosts.dat"),
              HostsFileContent("192.168.1.5") +
                  "\n[_hosts6_]\nANY=[::/0]\nSELF=[2001:db8:1::5] [2001:db8:1::6] [fe80::5]\n"
                  "LOCALNET=[2001:db8:1::/64] [fe80::/64]\nlocalhost=[::1]");
    EXPECT_EQ(Hosts6Content({}), "\n[_hosts6_]\nANY=[::/0]\nSELF=\nLOCALNET=\nlocalhost=[::1]");
    // The IPv4 lookups read their section as before.
    char mask[3];
    EXPECT_EQ(hosts.LookupHost("SELF", mask), inet_addr("192.168.1.5"));
    EXPECT_STREQ(mask, "0");
}

TEST(HostsFile, LookupHost6) {
    test::RulesFixture fx;
    // Items that are no bracketed address, or whose prefix exceeds 128, are skipped without a
    // message and the rest are kept. LOCALNET stands only in the IPv4 section here, so its IPv6
    // lookup is empty.
    fx.dir().Write("hosts.dat", HostsFileContent("192.168.1.5") +
                                    "\n[_hosts6_]\nSELF=[fd00::2] junk [fd00::3/129] [::1/8]\n"
                                    "empty=\nlocalhost=[::1]");
    const struct {
        const char* name;
        std::vector<std::string> prefixes;
    } cases[] = {
        {"self", {"[fd00::2]", "[::1/8]"}},
        {"localhost", {"[::1]"}},
        {"empty", {}},
        {"LOCALNET", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const Inet6Prefix& p : fx.hosts().LookupHost6(c.name))
            got.push_back(BracketedText(p));
        EXPECT_EQ(got, c.prefixes) << c.name;
    }
    EXPECT_EQ(fx.log().Take(), std::vector<std::string>{});
}

}  // namespace
}  // namespace cv
