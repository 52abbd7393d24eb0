// Small operations on the supervisor's duplicates of program sockets.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdint>

#include "platform/unique_fd.h"

namespace cv::seccomp {

// The socket's bound address (zero when unbound or not IPv4).
sockaddr_in LocalAddress(int fd);
// The connected peer, when there is one.
bool PeerAddress(int fd, sockaddr_in* out);
// TCP state from tcp_info (TCP_CLOSE when unknown).
int TcpState(int fd);
// SO_SNDTIMEO / SO_RCVTIMEO in milliseconds, -1 when none.
int SendTimeoutMs(int fd);
int ReceiveTimeoutMs(int fd);
// A timeout not read yet (never a value of the above).
inline constexpr int kTimeoutUnread = -2;
// Takes the pending error (SO_ERROR), as the program's own call would.
int TakeSocketError(int fd);
// Closes with a reset instead of an orderly shutdown.
void ResetAndClose(UniqueFd fd);

// Runs call with the open file non-blocking (the duplicate shares the
// program's file status flags fl, so a blocking socket is switched just for
// the call) and returns its result with its errno.
template <typename F>
auto CallNonBlocking(int fd, int fl, F&& call) {
    if (fl < 0 || (fl & O_NONBLOCK) != 0)
        return call();
    fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    auto rc = call();
    int err = errno;
    fcntl(fd, F_SETFL, fl);
    errno = err;
    return rc;
}

}  // namespace cv::seccomp
