// UDP sockets of supervised programs, made by the supervisor: a program's
// write or send on an unbound UDP socket gives it a port without any trapped
// call, so its receive filter must be on before the program has the socket.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "driver/seccomp/supervisor/trapped_call.h"

namespace cv::seccomp {
namespace {

uint64_t NetworkNamespaceOf(const std::string& proc) {
    struct stat st {};
    return stat((proc + "/ns/net").c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

void TrappedCallHandler::CreateDatagramSocket() {
    const int type = static_cast<int>(call_.args[1]);
    const int protocol = static_cast<int>(call_.args[2]);
    static const uint64_t own_netns = NetworkNamespaceOf("/proc/self");
    // Made here only where it would be the program's own: in its network
    // namespace, owned by its user (the effective one, which the kernel
    // would record unless the thread set another file-system user). Elsewhere
    // the kernel makes it, and its filter comes with its first trapped call.
    const std::string proc = "/proc/" + std::to_string(call_.tid);
    uid_t uid = static_cast<uid_t>(-1);
    if (guard_ == nullptr || !OpenTarget(call_.mark) || own_netns == 0 ||
        NetworkNamespaceOf(proc) != own_netns || (uid = target_.euid()) == static_cast<uid_t>(-1) ||
        !Valid()) {
        listener_->Continue(call_.id);
        return;
    }
    const int flags = SOCK_NONBLOCK | SOCK_CLOEXEC;
    UniqueFd s(socket(AF_INET, (type & ~flags) | SOCK_CLOEXEC, protocol));
    if (!s) {
        Answer(-errno);
        return;
    }
    struct stat st {};
    if (fstat(s.get(), &st) != 0 ||
        (st.st_uid != uid && fchown(s.get(), uid, static_cast<gid_t>(-1)) != 0)) {
        listener_->Continue(call_.id);  // not this supervisor's to make
        return;
    }
    if ((type & SOCK_NONBLOCK) != 0)
        fcntl(s.get(), F_SETFL, O_RDWR | O_NONBLOCK);
    uint64_t cookie = 0;
    socklen_t len = sizeof cookie;
    getsockopt(s.get(), SOL_SOCKET, SO_COOKIE, &cookie, &len);
    const pid_t tgid = target_.tgid();
    int err = guard_->Before(s.get(), cookie, tgid, -1);
    if (err != 0) {
        Answer(-err);
        return;
    }
    int installed = listener_->InstallAndAnswer(call_.id, s.get(), (type & SOCK_CLOEXEC) != 0);
    if (installed >= 0)
        guard_->Before(s.get(), cookie, tgid, installed);  // where the program has it
}

}  // namespace cv::seccomp
