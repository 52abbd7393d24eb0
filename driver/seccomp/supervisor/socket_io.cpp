#include "driver/seccomp/supervisor/socket_io.h"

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
    if (tv.tv_sec == 0 && tv.tv_usec == 0)
        return -1;
    long ms = tv.tv_sec * 1000 + (tv.tv_usec + 999) / 1000;
    return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
}

}  // namespace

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
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        return errno;
    return err;
}

void ResetAndClose(UniqueFd fd) {
    linger l{1, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    fd.reset();
}

}  // namespace cv::seccomp
