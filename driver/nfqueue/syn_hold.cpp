#include "driver/nfqueue/syn_hold.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libmnl/libmnl.h>
#include <linux/netfilter.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libnetfilter_queue/libnetfilter_queue.h>

#include <chrono>
#include <cstring>

#include "driver/nfqueue/nfqueue_hook.h"

namespace cv::nfq {

namespace {

constexpr int kCopyRange = 128;
constexpr auto kSynWait = std::chrono::seconds(1);  // for the SYN a refusal answers
constexpr int64_t kForgetMs = 10000;                // answered entries, for late SYNs
constexpr int64_t kUnclaimedMs = 600000;            // held without an answer: let go

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool Configure(mnl_socket* nl, nlmsghdr* nlh, uint32_t seq) {
    nlh->nlmsg_flags |= NLM_F_ACK;
    nlh->nlmsg_seq = seq;
    if (mnl_socket_sendto(nl, nlh, nlh->nlmsg_len) < 0)
        return false;
    char buf[MNL_SOCKET_BUFFER_SIZE];
    for (;;) {
        ssize_t n = mnl_socket_recvfrom(nl, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        int rc = mnl_cb_run(buf, static_cast<size_t>(n), seq, mnl_socket_get_portid(nl), nullptr,
                            nullptr);
        if (rc <= MNL_CB_STOP)
            return rc == MNL_CB_STOP;
    }
}

uint16_t Checksum(const void* data, size_t len, uint32_t sum = 0) {
    auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i + 1 < len; i += 2)
        sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    if (len % 2 != 0)
        sum += static_cast<uint32_t>(p[len - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return htons(static_cast<uint16_t>(~sum));
}

}  // namespace

void SynHold::MnlCloser::operator()(mnl_socket* s) const {
    mnl_socket_close(s);
}

uint16_t HeldSynQueue() {
    // Apart from the packet hook's own queues (from NamespaceQueueBase on).
    return static_cast<uint16_t>(NamespaceQueueBase() - 20000);
}

std::unique_ptr<SynHold> SynHold::Open() {
    std::unique_ptr<SynHold> h(new SynHold);
    h->queue_ = HeldSynQueue();
    h->nl_.reset(mnl_socket_open2(NETLINK_NETFILTER, SOCK_CLOEXEC));
    if (!h->nl_ || mnl_socket_bind(h->nl_.get(), 0, MNL_SOCKET_AUTOPID) < 0)
        return nullptr;
    std::vector<char> buf(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr* nlh = nfq_nlmsg_put(buf.data(), NFQNL_MSG_CONFIG, h->queue_);
    nfq_nlmsg_cfg_put_cmd(nlh, AF_INET, NFQNL_CFG_CMD_BIND);
    if (!Configure(h->nl_.get(), nlh, 1))
        return nullptr;
    nlh = nfq_nlmsg_put(buf.data(), NFQNL_MSG_CONFIG, h->queue_);
    nfq_nlmsg_cfg_put_params(nlh, NFQNL_COPY_PACKET, kCopyRange);
    if (!Configure(h->nl_.get(), nlh, 2))
        return nullptr;
    int fd = mnl_socket_get_fd(h->nl_.get());
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    h->raw_.reset(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW));
    h->stop_.reset(::eventfd(0, EFD_CLOEXEC));
    if (!h->raw_ || !h->stop_)
        return nullptr;
    h->thread_ = std::thread([p = h.get()] { p->Run(); });
    return h;
}

SynHold::~SynHold() {
    if (thread_.joinable()) {
        uint64_t one = 1;
        if (::write(stop_.get(), &one, sizeof one) < 0) {
        }
        thread_.join();
    }
    // Nothing stays queued behind the daemon: what is kept goes on.
    std::lock_guard g(lock_);
    for (auto& [key, kept] : kept_) {
        for (uint32_t id : kept.ids)
            Verdict(id, true);
    }
}

SynHold::Key SynHold::KeyOf(const seccomp::ConnectEnds& ends) {
    return {ends.local.sin_addr.s_addr, ends.local.sin_port, ends.remote.sin_addr.s_addr,
            ends.remote.sin_port};
}

bool SynHold::Mark(int fd) {
    if (!ready_.load())
        return false;
    // A socket with a mark of its program's is left alone.
    uint32_t mark = 0;
    socklen_t len = sizeof mark;
    if (::getsockopt(fd, SOL_SOCKET, SO_MARK, &mark, &len) != 0 || mark != 0)
        return false;
    mark = kHeldSynMark;
    return ::setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) == 0;
}

void SynHold::Verdict(uint32_t id, bool accept) {
    char buf[MNL_SOCKET_BUFFER_SIZE];
    nlmsghdr* v = nfq_nlmsg_put(buf, NFQNL_MSG_VERDICT, queue_);
    nfq_nlmsg_verdict_put(v, static_cast<int>(id), accept ? NF_ACCEPT : NF_DROP);
    // Sent on unmarked, so that the hook's chain treats it as any packet.
    if (accept)
        nfq_nlmsg_verdict_put_mark(v, 0);
    mnl_socket_sendto(nl_.get(), v, v->nlmsg_len);
}

void SynHold::Release(int fd, const seccomp::ConnectEnds& ends) {
    uint32_t none = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_MARK, &none, sizeof none);
    if (ends.remote.sin_port == 0)
        return;  // nothing of it was kept (its connect failed at once)
    std::lock_guard g(lock_);
    Kept& k = kept_[KeyOf(ends)];
    k.since_ms = NowMs();
    for (uint32_t id : k.ids)
        Verdict(id, true);
    k.ids.clear();
    k.state = Kept::kReleased;
    k.since_ms = NowMs();
}

void SynHold::Refuse(int fd, const seccomp::ConnectEnds& ends) {
    uint32_t none = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_MARK, &none, sizeof none);
    std::unique_lock g(lock_);
    Kept& k = kept_[KeyOf(ends)];
    k.since_ms = NowMs();  // not forgotten while it waits
    seen_.wait_for(g, kSynWait, [&] { return k.seen; });
    for (uint32_t id : k.ids)
        Verdict(id, false);
    k.ids.clear();
    k.state = Kept::kRefused;
    k.since_ms = NowMs();
    if (k.seen)
        Reset(ends, k.seq);
}

void SynHold::Reset(const seccomp::ConnectEnds& ends, uint32_t seq) {
    // The peer's answer to the SYN: a reset that acknowledges it.
    struct {
        iphdr ip;
        tcphdr tcp;
    } p{};
    p.ip.version = 4;
    p.ip.ihl = 5;
    p.ip.ttl = 64;
    p.ip.protocol = IPPROTO_TCP;
    p.ip.tot_len = htons(sizeof p);
    p.ip.saddr = ends.remote.sin_addr.s_addr;
    p.ip.daddr = ends.local.sin_addr.s_addr;
    p.tcp.source = ends.remote.sin_port;
    p.tcp.dest = ends.local.sin_port;
    p.tcp.ack_seq = htonl(seq + 1);
    p.tcp.doff = 5;
    p.tcp.rst = 1;
    p.tcp.ack = 1;
    struct {
        uint32_t src, dst;
        uint8_t zero, protocol;
        uint16_t length;
    } pseudo{p.ip.saddr, p.ip.daddr, 0, IPPROTO_TCP, htons(sizeof p.tcp)};
    uint32_t sum = 0;
    auto* q = reinterpret_cast<const uint8_t*>(&pseudo);
    for (size_t i = 0; i < sizeof pseudo; i += 2)
        sum += static_cast<uint32_t>(q[i] << 8 | q[i + 1]);
    p.tcp.check = Checksum(&p.tcp, sizeof p.tcp, sum);
    p.ip.check = Checksum(&p.ip, sizeof p.ip);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = ends.local.sin_addr;
    ::sendto(raw_.get(), &p, sizeof p, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

void SynHold::Run() {
    const int fd = mnl_socket_get_fd(nl_.get());
    std::vector<char> in(1 << 16);
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            return;
        ssize_t n;
        while ((n = ::recv(fd, in.data(), in.size(), 0)) > 0) {
            int left = static_cast<int>(n);
            for (auto* nlh = reinterpret_cast<nlmsghdr*>(in.data()); mnl_nlmsg_ok(nlh, left);
                 nlh = mnl_nlmsg_next(nlh, &left)) {
                if ((nlh->nlmsg_type & 0xFF) != NFQNL_MSG_PACKET)
                    continue;
                nlattr* attr[NFQA_MAX + 1] = {};
                if (nfq_nlmsg_parse(nlh, attr) < 0 || !attr[NFQA_PACKET_HDR])
                    continue;
                auto* ph = static_cast<nfqnl_msg_packet_hdr*>(
                    mnl_attr_get_payload(attr[NFQA_PACKET_HDR]));
                uint32_t id = ntohl(ph->packet_id);
                const uint8_t* data = nullptr;
                size_t len = 0;
                if (attr[NFQA_PAYLOAD]) {
                    data = static_cast<const uint8_t*>(mnl_attr_get_payload(attr[NFQA_PAYLOAD]));
                    len = mnl_attr_get_payload_len(attr[NFQA_PAYLOAD]);
                }
                iphdr ip{};
                tcphdr tcp{};
                size_t ihl = len >= sizeof ip ? (data[0] & 0x0F) * 4u : 0;
                if (ihl < sizeof ip || len < ihl + sizeof tcp || data[9] != IPPROTO_TCP) {
                    Verdict(id, true);  // not a handshake of ours
                    continue;
                }
                std::memcpy(&ip, data, sizeof ip);
                std::memcpy(&tcp, data + ihl, sizeof tcp);
                std::lock_guard g(lock_);
                int64_t now = NowMs();
                std::erase_if(kept_, [&](auto& e) {
                    bool answered = e.second.state != Kept::kHeld;
                    bool old = now - e.second.since_ms > (answered ? kForgetMs : kUnclaimedMs);
                    if (old && !answered) {
                        for (uint32_t kept_id : e.second.ids)
                            Verdict(kept_id, true);
                    }
                    return old;
                });
                Key key{ip.saddr, tcp.source, ip.daddr, tcp.dest};
                auto [it, fresh] = kept_.try_emplace(key);
                Kept& k = it->second;
                if (fresh)
                    k.since_ms = now;
                if (k.state == Kept::kReleased) {
                    Verdict(id, true);
                } else if (k.state == Kept::kRefused) {
                    Verdict(id, false);
                } else {
                    k.ids.push_back(id);
                    if (tcp.syn) {
                        k.seq = ntohl(tcp.seq);
                        k.seen = true;
                        seen_.notify_all();
                    }
                }
            }
        }
    }
}

}  // namespace cv::nfq
