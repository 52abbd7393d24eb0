/*
 * Checks the rule for who is served, on made-up credentials, and then the reading of real
 * credentials from a connected socket, where both ends belong to this process.
 */
#include "driver/host/peer_credentials.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace cv::host {
namespace {

TEST(PeerCredentials, WhoIsServed) {
    struct Case {
        const char* what;
        PeerCredentials peer;
        bool allowed;
    } cases[] = {
        {"root", {1, 0, 0, {}}, true},
        {"the daemon's user", {1, 1000, 1000, {}}, true},
        {"primary group", {1, 1001, 500, {}}, true},
        {"supplementary group", {1, 1001, 1001, {27, 500}}, true},
        {"anyone else", {1, 1001, 1001, {27, 100}}, false},
    };
    // The daemon's user is 1000 and its group 500, so {1001, 1001, {27, 500}} gets in by its
    // supplementary group alone.
    for (const auto& c : cases)
        EXPECT_EQ(PeerAllowed(c.peer, 1000, 500), c.allowed) << c.what;
}

TEST(PeerCredentials, ReadsTheOtherEndOfASocket) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    auto peer = ReadPeerCredentials(sv[0]);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->pid, ::getpid());
    EXPECT_EQ(peer->uid, ::geteuid());
    EXPECT_EQ(peer->gid, ::getegid());
    ::close(sv[0]);
    ::close(sv[1]);
    // A descriptor that is not a socket gives no credentials instead of zeros, which would read as
    // root.
    EXPECT_FALSE(ReadPeerCredentials(-1));
}

}  // namespace
}  // namespace cv::host
