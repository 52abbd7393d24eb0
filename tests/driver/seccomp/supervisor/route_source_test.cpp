// The source an unbound socket's connect leaves from follows the routing of
// the process's namespace (a private one, its routes changed by the test)
// from one question to the next, however the answers are kept.
#include "driver/seccomp/supervisor/route_source.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "platform/unique_fd.h"
#include "tests/support/network_environment.h"

namespace cv::seccomp::test {
namespace {

using cv::test::PrivateNetwork;

bool Ip(const std::string& args) {
    return cv::test::Shell("ip " + args);
}

sockaddr_in To(const char* addr) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(80);
    a.sin_addr.s_addr = inet_addr(addr);
    return a;
}

uint64_t OwnNamespace() {
    UniqueFd s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    uint64_t cookie = 0;
    socklen_t len = sizeof cookie;
    getsockopt(s.get(), SOL_SOCKET, 71 /* SO_NETNS_COOKIE */, &cookie, &len);
    return cookie;
}

TEST(RouteSource, FollowsEachChangeOfTheRouting) {
    if (!PrivateNetwork::entered)
        GTEST_SKIP() << "needs root for a network namespace of its own";
    ASSERT_TRUE(Ip("addr add 10.9.0.1/32 dev lo") && Ip("addr add 10.9.0.2/32 dev lo"));
    const uint64_t netns = OwnNamespace();
    const sockaddr_in to = To("192.0.2.7");
    EXPECT_EQ(0u, RouteSource(to, netns)) << "no route yet";
    struct Step {
        const char* change;
        const char* source;  // nullptr: no route
    } steps[] = {
        {"route add 192.0.2.0/24 dev lo src 10.9.0.1", "10.9.0.1"},
        {"route replace 192.0.2.0/24 dev lo src 10.9.0.2", "10.9.0.2"},
        {"route add 192.0.2.7/32 dev lo src 10.9.0.1", "10.9.0.1"},
        {"addr del 10.9.0.1/32 dev lo", "10.9.0.2"},
        {"route del 192.0.2.0/24", nullptr},
    };
    for (const Step& s : steps) {
        ASSERT_TRUE(Ip(s.change)) << s.change;
        in_addr_t want = s.source != nullptr ? inet_addr(s.source) : 0;
        // Asked twice: the second answer may be a kept one.
        EXPECT_EQ(want, RouteSource(to, netns)) << "after " << s.change;
        EXPECT_EQ(want, RouteSource(to, netns)) << "again after " << s.change;
    }
    EXPECT_EQ(inet_addr("127.0.0.1"), RouteSource(To("127.0.0.1"), 0)) << "namespace unknown";
    EXPECT_EQ(0u, RouteSource(To("127.0.0.1"), netns + 1)) << "another namespace's socket";
}

}  // namespace
}  // namespace cv::seccomp::test
