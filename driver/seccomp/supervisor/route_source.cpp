#include "driver/seccomp/supervisor/route_source.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <unordered_map>

#include "driver/seccomp/supervisor/socket_io.h"
#include "platform/unique_fd.h"

namespace cv::seccomp {
namespace {

constexpr int kSoNetnsCookie = 71;  // SO_NETNS_COOKIE (Linux 5.14)
constexpr auto kKeptFor = std::chrono::seconds(1);
constexpr size_t kMaxKept = 4096;

using Clock = std::chrono::steady_clock;

uint64_t NetnsOf(int fd) {
    uint64_t cookie = 0;
    socklen_t len = sizeof cookie;
    return getsockopt(fd, SOL_SOCKET, kSoNetnsCookie, &cookie, &len) == 0 ? cookie : 0;
}

// Asks the routing: a datagram socket connected toward the address (the
// connect is the routing decision alone, nothing is sent), made for the one
// question so that no descriptor stays behind.
in_addr_t Probe(const sockaddr_in& to, uint64_t netns) {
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

// Answers of the probe in this process's namespace. rtnetlink queues its
// notice of a change within the changing call, so a lookup that finds the
// notice socket empty finds the routing as the kept answers saw it; a
// notice lost to a full socket empties the cache as well. The age limit
// covers the kernel noticing a deletion just before it is made.
class Sources {
  public:
    Sources() {
        events_.reset(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
        sockaddr_nl self{};
        self.nl_family = AF_NETLINK;
        self.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV4_RULE;
        if (!events_ ||
            bind(events_.get(), reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0) {
            events_.reset();
            return;
        }
        unsigned nexthops = RTNLGRP_NEXTHOP;
        setsockopt(events_.get(), SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &nexthops, sizeof nexthops);
        netns_ = NetnsOf(events_.get());
        if (netns_ == 0)
            events_.reset();
    }

    in_addr_t Get(const sockaddr_in& to, uint64_t netns) {
        if (!events_)
            return Probe(to, netns);
        if (netns != 0 && netns != netns_)
            return 0;  // the routing of another namespace
        const in_addr_t key = to.sin_addr.s_addr;
        uint64_t generation;
        {
            std::lock_guard g(lock_);
            DrainLocked();
            auto it = kept_.find(key);
            if (it != kept_.end() && Clock::now() - it->second.at < kKeptFor)
                return it->second.source;
            generation = generation_;
        }
        in_addr_t source = Probe(to, netns);
        std::lock_guard g(lock_);
        DrainLocked();
        // Kept only when nothing changed while the probe asked.
        if (generation == generation_ && source != 0) {
            if (kept_.size() >= kMaxKept)
                kept_.clear();
            kept_[key] = {source, Clock::now()};
        }
        return source;
    }

  private:
    void DrainLocked() {
        char buf[256];
        bool changed = false;
        for (;;) {
            ssize_t n = recv(events_.get(), buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            changed = true;  // a notice, or notices lost (ENOBUFS)
            if (n < 0 && errno != ENOBUFS)
                break;
        }
        if (changed) {
            kept_.clear();
            ++generation_;
        }
    }

    struct Kept {
        in_addr_t source;
        Clock::time_point at;
    };
    UniqueFd events_;  // rtnetlink notices of this namespace
    uint64_t netns_ = 0;
    std::mutex lock_;
    uint64_t generation_ = 0;
    std::unordered_map<in_addr_t, Kept> kept_;
};

Sources& TheSources() {
    static Sources* sources = new Sources;  // outlives the workers of static objects
    return *sources;
}

}  // namespace

in_addr_t RouteSource(const sockaddr_in& to, uint64_t netns) {
    return TheSources().Get(to, netns);
}

void WatchRouting() {
    TheSources();
}

}  // namespace cv::seccomp
