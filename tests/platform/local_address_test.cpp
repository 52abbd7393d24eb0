#include "platform/local_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "platform/install_dir.h"

namespace cv {
namespace {

uint32_t A(const char* dotted) {
    return inet_addr(dotted);
}

TEST(LocalAddress, Choice) {
    const struct {
        const char* name;
        std::vector<uint32_t> resolved;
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
        {"loopback only, no default route", {A("127.0.1.1")}, 0, std::nullopt},
        {"nothing resolved", {}, A("192.168.1.7"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseLocalAddress(c.resolved, c.route), c.chosen) << c.name;
}

TEST(LocalAddress, LiveLookupGivesOneDottedNonLoopbackAddressOrNothing) {
    std::string local = LocalAddress();
    if (local.empty())
        GTEST_SKIP() << "this machine's host name has no usable address";
    in_addr a;
    ASSERT_EQ(inet_pton(AF_INET, local.c_str(), &a), 1) << local;
    EXPECT_NE(ntohl(a.s_addr) >> 24, 127u) << local;
    EXPECT_EQ(DottedAddress(a.s_addr), local);
}

TEST(InstallDir, CutAtTheLastSlash) {
    EXPECT_EQ(InstallDirOf("/opt/corvane/cvctl"), "/opt/corvane");
    EXPECT_EQ(InstallDirOf("/cvctl"), "");
    EXPECT_EQ(InstallDirOf("cvctl"), "");
    EXPECT_EQ(CurrentInstallDir(), CV_TEST_BIN_DIR);
}

}  // namespace
}  // namespace cv
