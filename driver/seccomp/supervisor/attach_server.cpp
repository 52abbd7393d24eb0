#include "driver/seccomp/supervisor/attach_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "common/object_names.h"
#include "driver/seccomp/listener/attach_channel.h"

namespace cv::seccomp {

AttachServer::AttachServer(SeccompSupervisor& supervisor, PeerCheck check)
    : supervisor_(supervisor), check_(std::move(check)) {}

AttachServer::~AttachServer() {
    Stop();
}

bool AttachServer::Start(const std::string& dir) {
    path_ = dir + "/" + kAttachSocketName;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path_.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    listener_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener_)
        return false;
    unlink(path_.c_str());
    if (bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        chmod(path_.c_str(), 0660) != 0 || listen(listener_.get(), 64) != 0) {
        listener_.reset();
        return false;
    }
    return true;
}

void AttachServer::Stop() {
    if (!listener_)
        return;
    listener_.reset();
    unlink(path_.c_str());
}

void AttachServer::Accept() {
    UniqueFd conn(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn)
        return;
    PeerCheck check;
    {
        std::lock_guard g(check_lock_);
        check = check_;
    }
    if (check && !check(conn.get())) {
        SendAttachStatus(conn.get(), STATUS_ACCESS_DENIED);
        return;
    }
    // A peer that stalls costs the daemon at most this long.
    timeval tv{2, 0};
    setsockopt(conn.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (!SendAttachStatus(conn.get(), STATUS_SUCCESS))
        return;
    auto req = ReadAttachRequest(conn.get());
    if (!req) {
        SendAttachStatus(conn.get(), STATUS_INVALID_PARAMETER);
        return;
    }
    bool ok = supervisor_.Attach(std::move(req->listener));
    SendAttachStatus(conn.get(), ok ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES);
}

}  // namespace cv::seccomp
