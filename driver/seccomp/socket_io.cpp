#include "driver/seccomp/socket_io.h"

#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace cv::seccomp {
namespace {

int TimeoutMs(int fd, int option) {
    timeval tv{};
    socklen_t len = sizeof tv;
    if (getsockopt(fd, SOL_SOCKET, option, &tv, &len) != 0)
        return -1;
    // A zero timeval is how the kernel reports that no timeout is set.
    if (tv.tv_sec == 0 && tv.tv_usec == 0)
        return -1;
    // Microseconds round up, so a 1 us timeout becomes 1 ms rather than 0; 1 s and 500 us gives
    // 1001.
    long ms = tv.tv_sec * 1000 + (tv.tv_usec + 999) / 1000;
    return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
}

constexpr int kSoNetnsCookie = 71;  // SO_NETNS_COOKIE (Linux 5.14)

uint64_t NetnsOf(int fd) {
    uint64_t cookie = 0;
    socklen_t len = sizeof cookie;
    return getsockopt(fd, SOL_SOCKET, kSoNetnsCookie, &cookie, &len) == 0 ? cookie : 0;
}

}  // namespace

in_addr_t RouteSource(const sockaddr_in& to, uint64_t netns) {
    // A datagram socket connected toward the address: the connect is the
    // routing decision alone, nothing is sent. Made for the one question, so
    // that no descriptor stays behind.
    UniqueFd probe(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!probe)
        return 0;
    if (netns != 0) {
        uint64_t own = NetnsOf(probe.get());
        if (own != 0 && own != netns)
            return 0;
    }
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_addr = to.sin_addr;
    dst.sin_port = to.sin_port != 0 ? to.sin_port : htons(9);
    if (connect(probe.get(), reinterpret_cast<const sockaddr*>(&dst), sizeof dst) != 0)
        return 0;
    return LocalAddress(probe.get()).sin_addr.s_addr;
}

sockaddr_in LocalAddress(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) {
        a = {};
        a.sin_family = AF_INET;
    }
    return a;
}

bool PeerAddress(int fd, sockaddr_in* out) {
    socklen_t len = sizeof *out;
    return getpeername(fd, reinterpret_cast<sockaddr*>(out), &len) == 0 &&
           out->sin_family == AF_INET;
}

int TcpState(int fd) {
    tcp_info info{};
    socklen_t len = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0)
        return TCP_CLOSE;
    return info.tcpi_state;
}

int SendTimeoutMs(int fd) {
    return TimeoutMs(fd, SO_SNDTIMEO);
}
int ReceiveTimeoutMs(int fd) {
    return TimeoutMs(fd, SO_RCVTIMEO);
}

int TakeSocketError(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    // Reading SO_ERROR also clears it, so the error is handed out once.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        return errno;
    return err;
}

void ResetAndClose(UniqueFd fd) {
    // Linger on with zero seconds makes the final close drop unsent data and send RST, so it must
    // be set before the close.
    linger l{1, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    fd.reset();
}

}  // namespace cv::seccomp
