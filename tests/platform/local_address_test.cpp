/*
 * Tests how the machine's own address is picked: a pure choice over resolved addresses and a route
 * address, then the full lookup with injected sources, then the live lookup. The first table fixes
 * the rule; the second fixes the order of host name, resolution and route, with the log message of
 * each failed step. The last test covers the folder part of a program path.
 */
#include "platform/local_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "platform/install_dir.h"
#include "platform/log_service.h"

namespace cv {
namespace {

uint32_t A(const char* dotted) {
    return inet_addr(dotted);
}

TEST(LocalAddress, Choice) {
    const struct {
        const char* name;
        std::vector<uint32_t> resolved;
        // Zero means that there is no default route.
        uint32_t route;
        std::optional<uint32_t> chosen;
    } cases[] = {
        {"first non-loopback",
         {A("127.0.1.1"), A("10.0.0.5"), A("10.0.0.6")},
         A("1.1.1.1"),
         A("10.0.0.5")},
        {"loopback only: default route's interface",
         {A("127.0.1.1")},
         A("192.168.1.7"),
         A("192.168.1.7")},
        {"loopback only, no default route: the name's own",
         {A("127.0.1.1"), A("127.0.0.1")},
         0,
         A("127.0.1.1")},
        {"nothing resolved", {}, A("192.168.1.7"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseLocalAddress(c.resolved, c.route), c.chosen) << c.name;
}

TEST(LocalAddress, LookupStepsAndTheirMessages) {
    using Addrs = std::optional<std::vector<uint32_t>>;
    const struct {
        const char* name;
        std::optional<std::string> host;
        Addrs resolved;
        uint32_t route;
        std::string address;
        std::vector<std::string> messages;
    } cases[] = {
        {"host name fails",
         std::nullopt,
         Addrs{{A("10.0.0.5")}},
         0,
         "",
         {"Corvane: getLocalIp Socket Error\n"}},
        {"resolution fails", "box", std::nullopt, 0, "", {"Corvane: getLocalIp Host Error\n"}},
        {"first non-loopback",
         "box",
         Addrs{{A("127.0.1.1"), A("10.0.0.5")}},
         A("1.1.1.1"),
         "10.0.0.5",
         {}},
        {"loopback only", "box", Addrs{{A("127.0.1.1")}}, A("192.168.1.7"), "192.168.1.7", {}},
        {"loopback only, no network", "box", Addrs{{A("127.0.1.1")}}, 0, "127.0.1.1", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> messages;
        ScopedLogObserver observer(
            [&](const std::string&, const std::string& m) { messages.push_back(m); });
        SetLogServiceLibraryForTest("libCv_Utils_not_installed.so");
        LocalAddressSources sources;
        std::string asked;
        // The sources capture the case and the locals by reference, so they are valid just within
        // this iteration.
        sources.host_name = [&] { return c.host; };
        sources.resolve = [&](const std::string& h) {
            asked = h;
            return c.resolved;
        };
        sources.default_route_address = [&] { return c.route; };
        EXPECT_EQ(LocalAddress(sources), c.address) << c.name;
        EXPECT_EQ(messages, c.messages) << c.name;
        // When the host name fails, asked stays empty, which shows that resolution isn't reached
        // even though that case offers 10.0.0.5.
        EXPECT_EQ(asked, c.host.value_or("")) << c.name;
        SetLogServiceLibraryForTest("");
    }
}

TEST(LocalAddress, LiveLookupGivesOneDottedAddressLoopbackOnlyWithoutNetwork) {
    std::string local = LocalAddress();
    if (local.empty())
        GTEST_SKIP() << "this machine's host name has no usable address";
    in_addr a;
    ASSERT_EQ(inet_pton(AF_INET, local.c_str(), &a), 1) << local;
    if (SystemLocalAddressSources().default_route_address() != 0) {
        EXPECT_NE(ntohl(a.s_addr) >> 24, 127u) << local;
    }
    EXPECT_EQ(DottedAddress(a.s_addr), local);
}

// The slash itself is dropped, so a program directly under the root gives an empty string, the
// same result as a name with no slash.
TEST(InstallDir, CutAtTheLastSlash) {
    EXPECT_EQ(InstallDirOf("/opt/corvane/cvctl"), "/opt/corvane");
    EXPECT_EQ(InstallDirOf("/cvctl"), "");
    EXPECT_EQ(InstallDirOf("cvctl"), "");
    EXPECT_EQ(CurrentInstallDir(), CV_TEST_BIN_DIR);
}

}  // namespace
}  // namespace cv
