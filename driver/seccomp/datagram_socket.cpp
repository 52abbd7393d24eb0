// UDP sockets of supervised programs, made by the supervisor: a program's
// write or send on an unbound UDP socket gives it a port without any trapped
// call, so its receive filter must be on before the program has the socket.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

#include "driver/seccomp/trapped_call.h"

namespace cv::seccomp {
namespace {

uint64_t NetworkNamespaceOf(const std::string& proc) {
    struct stat st {};
    return stat((proc + "/ns/net").c_str(), &st) == 0 ? st.st_ino : 0;
}

// The file-system user and group of a thread (what a socket it makes is owned by).
bool FileSystemIds(pid_t tid, uid_t* uid, gid_t* gid) {
    std::ifstream status("/proc/" + std::to_string(tid) + "/status");
    unsigned ids[2][4] = {};
    bool got_uid = false, got_gid = false;
    for (std::string line; std::getline(status, line);) {
        unsigned* out = nullptr;
        if (line.rfind("Uid:", 0) == 0)
            out = ids[0], got_uid = true;
        else if (line.rfind("Gid:", 0) == 0)
            out = ids[1], got_gid = true;
        if (out != nullptr &&
            std::sscanf(line.c_str() + 4, "%u %u %u %u", &out[0], &out[1], &out[2], &out[3]) != 4)
            return false;
    }
    *uid = ids[0][3];
    *gid = ids[1][3];
    return got_uid && got_gid;
}

}  // namespace

void TrappedCallHandler::CreateDatagramSocket() {
    const int type = static_cast<int>(call_.args[1]);
    const int protocol = static_cast<int>(call_.args[2]);
    static const uint64_t own_netns = NetworkNamespaceOf("/proc/self");
    uid_t uid = 0;
    gid_t gid = 0;
    // Made here only where it would be the program's own: in its network
    // namespace, with its owner. Elsewhere the kernel makes it, and its
    // filter comes with its first trapped call.
    const std::string proc = "/proc/" + std::to_string(call_.tid);
    if (guard_ == nullptr || !OpenTarget(call_.mark) || own_netns == 0 ||
        NetworkNamespaceOf(proc) != own_netns || !FileSystemIds(call_.tid, &uid, &gid) ||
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
        ((st.st_uid != uid || st.st_gid != gid) && fchown(s.get(), uid, gid) != 0)) {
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
