/*
 * Passes one descriptor and an eight-byte request between a client and a daemon over a Unix stream
 * socket. AttachListener runs the whole client side; ReadAttachRequest and SendAttachStatus serve
 * the other end. Each side waits for the other's message, so the order of open status, request and
 * final status is fixed.
 */
#include "driver/seccomp/listener/attach_channel.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "driver/seccomp/listener/fd_passing.h"
#include "platform/full_io.h"

namespace cv::seccomp {
namespace {

bool ReadStatus(int fd, NTSTATUS* status) {
    uint8_t b[4];
    if (!ReadExact(fd, b, sizeof b, FdKind::kSocket))
        return false;
    *status = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    return true;
}

// Stores the low byte first whatever the host's byte order: 0x54415643 becomes 43 56 41 54, which
// GetU32 puts together again.
void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetU32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

bool IsNotifyListener(int fd) {
    char path[64];
    char target[64] = {};
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    // readlink adds no terminator; reading one byte less than the zeroed buffer holds keeps the
    // last byte zero for strcmp.
    ssize_t n = readlink(path, target, sizeof target - 1);
    return n > 0 && std::strcmp(target, "anon_inode:seccomp notify") == 0;
}

std::optional<NTSTATUS> AttachListener(const std::string& path, int listener, pid_t pid,
                                       uid_t server_uid) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The copy below includes the terminating zero, so a path that fills sun_path is refused: with
    // Linux's 108 bytes, at most 107 characters fit.
    if (path.size() >= sizeof addr.sun_path)
        return std::nullopt;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    UniqueFd s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s || connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        return std::nullopt;
    }
    // Whoever made the folder first may serve it: the listener goes only
    // to root, this user, or the one named.
    ucred server{};
    socklen_t len = sizeof server;
    if (getsockopt(s.get(), SOL_SOCKET, SO_PEERCRED, &server, &len) != 0 || len != sizeof server ||
        (server.uid != 0 && server.uid != geteuid() && server.uid != server_uid)) {
        return STATUS_INVALID_OWNER;
    }
    NTSTATUS open_status;
    if (!ReadStatus(s.get(), &open_status))
        return std::nullopt;
    // A refusal ends the exchange here, before the listener is sent.
    if (open_status != STATUS_SUCCESS)
        return open_status;

    uint8_t body[8];
    PutU32(body, kAttachMagic);
    PutU32(body + 4, static_cast<uint32_t>(pid));
    if (!SendWithFd(s.get(), body, sizeof body, listener))
        return std::nullopt;
    NTSTATUS status;
    if (!ReadStatus(s.get(), &status))
        return std::nullopt;
    return status;
}

std::optional<AttachRequest> ReadAttachRequest(int conn) {
    uint8_t body[8];
    AttachRequest req;
    FdMessage got = ReceiveWithFd(conn, body, sizeof body, MSG_WAITALL, &req.listener);
    // Even with MSG_WAITALL the count can be short, as when the peer closes early. A request with
    // no descriptor, or with several, is refused as well.
    if (got.bytes != static_cast<ssize_t>(sizeof body) || (got.msg_flags & MSG_CTRUNC) != 0 ||
        got.fds != 1 || GetU32(body) != kAttachMagic) {
        return std::nullopt;
    }
    if (!IsNotifyListener(req.listener.get()))
        return std::nullopt;
    req.pid = static_cast<pid_t>(GetU32(body + 4));
    return req;
}

bool SendAttachStatus(int conn, NTSTATUS status) {
    uint8_t b[4];
    PutU32(b, status);
    return send(conn, b, sizeof b, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof b);
}

}  // namespace cv::seccomp
