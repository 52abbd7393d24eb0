#include "driver/seccomp/socket_monitor.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "driver/seccomp/driver_socket_layer.h"
#include "platform/unique_fd.h"

namespace cv::seccomp {
namespace {

bool DumpProtocol(int protocol, std::unordered_map<uint64_t, SocketSample>* out) {
    UniqueFd nl(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!nl)
        return false;
    struct {
        nlmsghdr nlh;
        inet_diag_req_v2 req;
    } msg{};
    msg.nlh.nlmsg_len = sizeof msg;
    msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.nlh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    msg.req.sdiag_family = AF_INET;
    msg.req.sdiag_protocol = static_cast<uint8_t>(protocol);
    // Every state but TIME_WAIT and pending handshakes: neither belongs to a
    // descriptor, and a busy host has many of them.
    msg.req.idiag_states = ~((1u << 6) | (1u << 12));  // TCP_TIME_WAIT, TCP_NEW_SYN_RECV
    if (protocol == IPPROTO_TCP)
        msg.req.idiag_ext = 1 << (INET_DIAG_INFO - 1);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(nl.get(), &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) <
        0) {
        return false;
    }
    std::vector<char> buf(64 * 1024);
    for (;;) {
        ssize_t n = recv(nl.get(), buf.data(), buf.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf.data()); NLMSG_OK(h, n);
             h = NLMSG_NEXT(h, n)) {
            if (h->nlmsg_type == NLMSG_DONE)
                return true;
            if (h->nlmsg_type == NLMSG_ERROR)
                return false;
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY)
                continue;
            auto* d = static_cast<inet_diag_msg*>(NLMSG_DATA(h));
            uint64_t cookie = uint64_t{d->id.idiag_cookie[0]} | uint64_t{d->id.idiag_cookie[1]}
                                                                    << 32;
            SocketSample s;
            s.protocol = protocol;
            s.state = d->idiag_state;
            s.orphan = d->idiag_inode == 0;
            int len = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *d));
            for (auto* a = reinterpret_cast<rtattr*>(d + 1); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
                if (a->rta_type != INET_DIAG_INFO)
                    continue;
                // The kernel's tcp_info: data sent is tcpi_bytes_sent less
                // tcpi_bytes_retrans (bytes_acked would count the SYN and FIN).
                constexpr size_t kBytesReceived = 128, kBytesSent = 200, kBytesRetrans = 208;
                if (RTA_PAYLOAD(a) >= kBytesRetrans + 8) {
                    auto* p = static_cast<const uint8_t*>(RTA_DATA(a));
                    uint64_t sent = 0, retrans = 0;
                    std::memcpy(&sent, p + kBytesSent, 8);
                    std::memcpy(&retrans, p + kBytesRetrans, 8);
                    std::memcpy(&s.bytes_received, p + kBytesReceived, 8);
                    s.bytes_sent = sent - std::min(sent, retrans);
                }
            }
            (*out)[cookie] = s;
        }
    }
}

}  // namespace

std::optional<std::unordered_map<uint64_t, SocketSample>> DumpSockets() {
    std::unordered_map<uint64_t, SocketSample> out;
    if (!DumpProtocol(IPPROTO_TCP, &out) || !DumpProtocol(IPPROTO_UDP, &out))
        return std::nullopt;
    return out;
}

SocketMonitor::SocketMonitor(DriverSocketLayer& layer, std::chrono::milliseconds period)
    : layer_(layer), period_(period) {
    // The namespace the dumps see: this process's.
    UniqueFd probe(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    socklen_t len = sizeof netns_;
    constexpr int kSoNetnsCookie = 71;  // SO_NETNS_COOKIE
    if (!probe || getsockopt(probe.get(), SOL_SOCKET, kSoNetnsCookie, &netns_, &len) != 0)
        netns_ = 0;
}

SocketMonitor::~SocketMonitor() {
    Stop();
}

void SocketMonitor::Start() {
    thread_ = std::thread([this] {
        std::unique_lock g(lock_);
        while (!stopping_) {
            cv_.wait_for(g, period_);
            if (stopping_)
                break;
            g.unlock();
            Poll();
            g.lock();
        }
    });
}

void SocketMonitor::Stop() {
    {
        std::lock_guard g(lock_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void SocketMonitor::Poll() {
    std::lock_guard g(poll_lock_);  // the thread's passes and anyone else's
    auto dump = DumpSockets();
    if (!dump)
        return;
    for (uint64_t cookie : layer_.Sockets()) {
        auto it = dump->find(cookie);
        if (it == dump->end()) {
            if (++missing_[cookie] >= 2 && layer_.Gone(cookie, netns_))
                missing_.erase(cookie);
            continue;
        }
        missing_.erase(cookie);
        const SocketSample& s = it->second;
        if (s.protocol == IPPROTO_TCP) {
            layer_.Observe(cookie, s.state, s.bytes_sent, s.bytes_received);
        }
        // Closed by the program, the kernel finishing it: the socket's end.
        if (s.orphan)
            layer_.Gone(cookie, netns_);
    }
}

}  // namespace cv::seccomp
