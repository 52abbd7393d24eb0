/*
 * Wraps sendmsg and recvmsg for data that carries descriptors in SCM_RIGHTS control messages. Both
 * functions retry when a signal interrupts them; the receiver reports byte count, flags and
 * descriptor count, and leaves it to its caller to judge them.
 */
#include "driver/seccomp/listener/fd_passing.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cv::seccomp {

bool SendWithFd(int socket, const void* data, size_t size, int fd) {
    iovec iov{const_cast<void*>(data), size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (fd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    ssize_t n;
    do {
        n = sendmsg(socket, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(size);
}

FdMessage ReceiveWithFd(int socket, void* data, size_t size, int flags, UniqueFd* fd) {
    iovec iov{data, size};
    // Room for four descriptors lets surplus ones be counted and closed; when more come than fit,
    // the kernel sets MSG_CTRUNC.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    FdMessage got;
    do {
        got.bytes = recvmsg(socket, &msg, flags | MSG_CMSG_CLOEXEC);
    } while (got.bytes < 0 && errno == EINTR);
    got.msg_flags = msg.msg_flags;
    fd->reset();
    // Every descriptor sent is owned here, whatever else is wrong.
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        // After a failed recvmsg the control buffer is still all zero, so its header is skipped
        // here and no descriptor is taken from it.
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        // cmsg_len counts the header too. On a 64-bit system two descriptors give 24 - 16 = 8
        // bytes, hence two rounds.
        for (size_t i = 0; i < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i) {
            int one;
            std::memcpy(&one, CMSG_DATA(c) + i * sizeof(int), sizeof one);
            if (got.fds++ == 0)
                fd->reset(one);
            else
                close(one);
        }
    }
    return got;
}

}  // namespace cv::seccomp
