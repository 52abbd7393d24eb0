#include "driver/seccomp/adapter/socket_monitor.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "driver/seccomp/adapter/driver_socket_layer.h"
#include "platform/sock_diag.h"
#include "platform/unique_fd.h"

namespace cv::seccomp {
namespace {

constexpr int kTcpNewSynRecv = 12;
constexpr unsigned kTcpDestroyGroup = 1;  // SKNLGRP_INET_TCP_DESTROY

bool PeerFinished(int state) {
    return state == TCP_CLOSE_WAIT || state == TCP_LAST_ACK || state == TCP_CLOSING ||
           state == TCP_TIME_WAIT;
}

// One socket of a sock_diag message (a dump's or a destroy notice's).
bool ParseSample(const nlmsghdr* h, int protocol, uint64_t* cookie, SocketSample* s) {
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return false;
    auto* d = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    if (d->idiag_family != AF_INET)
        return false;
    *cookie = uint64_t{d->id.idiag_cookie[0]} | uint64_t{d->id.idiag_cookie[1]} << 32;
    *s = SocketSample{};
    s->protocol = protocol;
    s->state = d->idiag_state;
    s->orphan = d->idiag_inode == 0;
    uint32_t data_segments_in = 0;
    int len = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *d));
    for (auto* a = reinterpret_cast<const rtattr*>(d + 1); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
        if (a->rta_type != INET_DIAG_INFO)
            continue;
        // The kernel's tcp_info: data sent is tcpi_bytes_sent less
        // tcpi_bytes_retrans (bytes_acked would count the SYN and FIN);
        // bytes_received is the sequence space, so it counts a FIN too.
        constexpr size_t kBytesReceived = 128, kDataSegsIn = 152, kBytesSent = 200,
                         kBytesRetrans = 208;
        if (RTA_PAYLOAD(a) >= kBytesRetrans + 8) {
            auto* p = static_cast<const uint8_t*>(RTA_DATA(a));
            uint64_t sent = 0, retrans = 0;
            std::memcpy(&sent, p + kBytesSent, 8);
            std::memcpy(&retrans, p + kBytesRetrans, 8);
            std::memcpy(&s->bytes_received, p + kBytesReceived, 8);
            std::memcpy(&data_segments_in, p + kDataSegsIn, 4);
            s->bytes_sent = sent - std::min(sent, retrans);
        }
    }
    // Received, but never a segment with data: all of it is the FIN.
    s->peer_fin = PeerFinished(s->state) || (s->bytes_received > 0 && data_segments_in == 0);
    return true;
}

bool DumpProtocol(int protocol, uint32_t states, const std::unordered_set<uint64_t>& wanted,
                  std::unordered_map<uint64_t, SocketSample>* out) {
    uint8_t extensions = protocol == IPPROTO_TCP ? 1 << (INET_DIAG_INFO - 1) : 0;
    return DumpInetSockets(
        AF_INET, static_cast<uint8_t>(protocol), states, extensions, [&](const nlmsghdr& h) {
            uint64_t cookie = 0;
            SocketSample s;
            if (ParseSample(&h, protocol, &cookie, &s) && wanted.count(cookie) != 0)
                (*out)[cookie] = s;
        });
}

}  // namespace

std::optional<std::unordered_map<uint64_t, SocketSample>> DumpSockets(
    const std::unordered_set<uint64_t>& wanted, bool time_wait) {
    std::unordered_map<uint64_t, SocketSample> out;
    if (time_wait) {
        if (!DumpProtocol(IPPROTO_TCP, 1u << TCP_TIME_WAIT, wanted, &out))
            return std::nullopt;
        return out;
    }
    // Pending handshakes belong to no descriptor.
    const uint32_t live = ~((1u << kTcpNewSynRecv) | (1u << TCP_TIME_WAIT));
    if (!DumpProtocol(IPPROTO_TCP, live, wanted, &out) ||
        !DumpProtocol(IPPROTO_UDP, live, wanted, &out))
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
    // The notices of ended sockets carry their last counts: the bytes of a
    // connection shorter than a period are counted too. Joining needs
    // CAP_NET_ADMIN; without it the periodic dumps are all there is.
    ends_.reset(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG));
    sockaddr_nl self{};
    self.nl_family = AF_NETLINK;
    unsigned group = kTcpDestroyGroup;
    if (ends_ &&
        (bind(ends_.get(), reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
         setsockopt(ends_.get(), SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) != 0)) {
        ends_.reset();
    }
    if (ends_) {
        int size = 4 << 20;
        setsockopt(ends_.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    wake_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

SocketMonitor::~SocketMonitor() {
    Stop();
}

void SocketMonitor::Start() {
    thread_ = std::thread([this] {
        using Clock = std::chrono::steady_clock;
        auto next = Clock::now() + period_;
        while (!stopping_.load()) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
            pollfd p[2] = {{wake_.get(), POLLIN, 0}, {ends_.get(), POLLIN, 0}};
            if (left > 0 && poll(p, 2, static_cast<int>(left)) > 0 && (p[1].revents & POLLIN))
                ReadEnds();
            if (stopping_.load())
                break;
            if (Clock::now() >= next) {
                Poll();
                next = Clock::now() + period_;
            }
        }
    });
}

void SocketMonitor::Stop() {
    stopping_ = true;
    uint64_t one = 1;
    if (wake_ && write(wake_.get(), &one, sizeof one) < 0) {
    }
    if (thread_.joinable())
        thread_.join();
}

bool SocketMonitor::ReadEnds() {
    if (!ends_)
        return false;
    std::lock_guard g(poll_lock_);
    std::vector<char>& buf = ends_buffer_;
    buf.resize(64 * 1024);
    for (;;) {
        ssize_t n = recv(ends_.get(), buf.data(), buf.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Nothing more, or notices lost to a full buffer: the dumps find those ends.
        if (n <= 0)
            return true;
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf.data()); NLMSG_OK(h, n);
             h = NLMSG_NEXT(h, n)) {
            uint64_t cookie = 0;
            SocketSample s;
            if (!ParseSample(h, IPPROTO_TCP, &cookie, &s))
                continue;
            layer_.Observe(cookie, DriverSocketLayer::kStateUnknown, s.bytes_sent, s.bytes_received,
                           s.peer_fin);
            if (layer_.Gone(cookie, netns_))
                missing_.erase(cookie);
        }
    }
}

void SocketMonitor::Poll() {
    std::lock_guard g(poll_lock_);  // the thread's passes and anyone else's
    // Those known before the dump: each is listed in it unless it has ended.
    std::vector<uint64_t> known = layer_.Sockets();
    auto dump = DumpSockets({known.begin(), known.end()}, false);
    if (!dump)
        return;
    // A socket whose program shut its sending side before the peer closed
    // is listed only in TIME_WAIT while the program still has it. That state
    // holds every connection the machine closed lately, so it is dumped only
    // for the sockets missing from the live states a second time.
    std::unordered_set<uint64_t> twice;
    for (uint64_t cookie : known) {
        auto m = missing_.find(cookie);
        if (dump->count(cookie) == 0 && m != missing_.end() && m->second >= 1)
            twice.insert(cookie);
    }
    if (!twice.empty()) {
        auto waiting = DumpSockets(twice, true);
        if (!waiting)
            return;
        dump->merge(*waiting);
    }
    for (uint64_t cookie : known) {
        auto it = dump->find(cookie);
        if (it == dump->end()) {
            if (++missing_[cookie] >= 2 && layer_.Gone(cookie, netns_))
                missing_.erase(cookie);
            continue;
        }
        missing_.erase(cookie);
        const SocketSample& s = it->second;
        if (s.protocol == IPPROTO_TCP) {
            layer_.Observe(cookie, s.state, s.bytes_sent, s.bytes_received, s.peer_fin);
        }
        // Closed by the program, the kernel finishing it: the socket's end.
        // A TIME_WAIT socket never has a descriptor, so it tells nothing of
        // the program's: it ends with the notice of the program's close, the
        // program's end, or once the kernel drops it.
        if (s.orphan && (s.state != TCP_TIME_WAIT || layer_.OwnerEnded(cookie)))
            layer_.Gone(cookie, netns_);
    }
}

}  // namespace cv::seccomp
