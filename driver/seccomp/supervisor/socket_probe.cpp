#include "driver/seccomp/supervisor/socket_probe.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace cv::seccomp {
namespace {

constexpr int kSoNetnsCookie = 71;  // SO_NETNS_COOKIE (Linux 5.14)

// Family, type and protocol never change for a socket: kept by cookie
// (never reused), so that a call costs two probes instead of five.
class SocketKinds {
  public:
    bool Find(uint64_t cookie, SocketInfo* s) {
        std::lock_guard g(lock_);
        auto it = kinds_.find(cookie);
        if (it == kinds_.end())
            return false;
        s->domain = it->second.domain;
        s->type = it->second.type;
        s->protocol = it->second.protocol;
        s->netns = it->second.netns;
        return true;
    }
    void Add(const SocketInfo& s) {
        std::lock_guard g(lock_);
        if (kinds_.size() >= kMaxKinds)
            kinds_.clear();
        kinds_[s.cookie] = {s.domain, s.type, s.protocol, s.netns};
    }

  private:
    static constexpr size_t kMaxKinds = 65536;
    struct Kind {
        int domain, type, protocol;
        uint64_t netns;
    };
    std::mutex lock_;
    std::unordered_map<uint64_t, Kind> kinds_;
};

SocketKinds g_kinds;

}  // namespace

bool ProbeSocket(SocketInfo* s, int nr, int* error) {
    socklen_t len = sizeof s->cookie;
    if (getsockopt(s->fd.get(), SOL_SOCKET, SO_COOKIE, &s->cookie, &len) != 0) {
        *error = errno;
        return false;
    }
    if (!g_kinds.Find(s->cookie, s)) {
        // The family from the socket's name, which a connect reads anyway.
        sockaddr_storage name{};
        len = sizeof name;
        if (getsockname(s->fd.get(), reinterpret_cast<sockaddr*>(&name), &len) == 0 &&
            name.ss_family != AF_UNSPEC) {
            s->domain = name.ss_family;
            if (s->domain == AF_INET) {
                std::memcpy(&s->local, &name, sizeof s->local);
                s->local_read = true;
            }
        } else {
            len = sizeof s->domain;
            if (getsockopt(s->fd.get(), SOL_SOCKET, SO_DOMAIN, &s->domain, &len) != 0) {
                *error = errno;
                return false;
            }
        }
        // The rest matters only for the sockets the driver decides on.
        if (s->domain == AF_INET) {
            len = sizeof s->type;
            getsockopt(s->fd.get(), SOL_SOCKET, SO_TYPE, &s->type, &len);
            // A stream socket is TCP to the rules, whatever its protocol
            // number (multipath TCP); a raw socket may carry any number.
            if (s->type == SOCK_STREAM) {
                s->protocol = IPPROTO_TCP;
            } else {
                len = sizeof s->protocol;
                getsockopt(s->fd.get(), SOL_SOCKET, SO_PROTOCOL, &s->protocol, &len);
            }
            len = sizeof s->netns;
            if (getsockopt(s->fd.get(), SOL_SOCKET, kSoNetnsCookie, &s->netns, &len) != 0)
                s->netns = 0;
        }
        // A stream socket's connect is mostly the one call of it trapped:
        // kept are the sockets that come back (datagram sockets, listeners).
        if (nr != SYS_connect || s->type != SOCK_STREAM)
            g_kinds.Add(*s);
    }
    return true;
}

}  // namespace cv::seccomp
