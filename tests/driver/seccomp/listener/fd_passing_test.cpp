/*
 * Sends messages over a connected pair of local sockets and checks what arrives: a passed
 * descriptor is usable by the receiver, a message without one empties the receiver's UniqueFd, and
 * a message too large for the buffer is flagged. Each test sends on one end of a Pair and then
 * receives on the other in the same thread, so the send has to come first.
 */
#include "driver/seccomp/listener/fd_passing.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace cv::seccomp {
namespace {

struct Pair {
    UniqueFd a, b;
    Pair() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
        a.reset(fds[0]);
        b.reset(fds[1]);
    }
};

TEST(FdPassing, TheDescriptorSentArrivesAsOneOfTheSameFile) {
    Pair p;
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
    const char text[] = "hold";
    ASSERT_TRUE(SendWithFd(p.a.get(), text, sizeof text, write_end.get()));
    // From here until the receive, the pipe's write end is kept open only by the message in
    // flight.
    write_end.reset();

    char got[sizeof text] = {};
    UniqueFd fd;
    FdMessage m = ReceiveWithFd(p.b.get(), got, sizeof got, 0, &fd);
    EXPECT_EQ(m.bytes, static_cast<ssize_t>(sizeof text));
    EXPECT_EQ(m.fds, 1);
    EXPECT_STREQ(got, "hold");
    ASSERT_TRUE(fd);
    // The received descriptor is the pipe's write end: what it writes is read.
    ASSERT_EQ(write(fd.get(), "x", 1), 1);
    char c = 0;
    EXPECT_EQ(read(read_end.get(), &c, 1), 1);
    EXPECT_EQ(c, 'x');
}

TEST(FdPassing, AMessageWithoutADescriptorLeavesNoneAndATruncatedOneIsFlagged) {
    Pair p;
    UniqueFd fd(dup(STDERR_FILENO));  // emptied by the receive
    const uint32_t word = 7;
    ASSERT_TRUE(SendWithFd(p.a.get(), &word, sizeof word, -1));
    uint64_t got = 0;
    FdMessage m = ReceiveWithFd(p.b.get(), &got, sizeof got, 0, &fd);
    EXPECT_EQ(m.bytes, static_cast<ssize_t>(sizeof word));
    EXPECT_EQ(m.fds, 0);
    EXPECT_FALSE(fd);

    // Larger than the receiver's room: truncated, as the flags tell.
    ASSERT_TRUE(SendWithFd(p.a.get(), &got, sizeof got, -1));
    // Four bytes of room for the eight-byte message.
    uint32_t small = 0;
    m = ReceiveWithFd(p.b.get(), &small, sizeof small, 0, &fd);
    EXPECT_NE(m.msg_flags & MSG_TRUNC, 0);
}

}  // namespace
}  // namespace cv::seccomp
