/*
 * Keeps the first packets of held TCP connects in a queue until Release or Refuse settles them.
 * The thread in Run files each packet under its local and remote ends in kept_, while the answers
 * arrive on other threads; lock_ guards the map between them. Either side may come first: an
 * answer leaves its state in the entry, and a SYN that arrives later gets its verdict from that
 * state at once. A refusal also needs the SYN's sequence number, so Refuse waits for Run to see it
 * before Reset forges the peer's answer.
 */
#include "driver/nfqueue/syn_hold.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "driver/nfqueue/nfqueue_hook.h"

namespace cv::nfq {

namespace {

constexpr auto kSynWait = std::chrono::seconds(1);  // for the SYN a refusal answers
constexpr int64_t kForgetMs = 10000;                // answered entries, for late SYNs
constexpr int64_t kUnclaimedMs = 600000;            // held without an answer: let go

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The Internet checksum over big-endian 16-bit words. sum carries in what was added up before,
// which is how Reset includes the pseudo header.
uint16_t Checksum(const void* data, size_t len, uint32_t sum = 0) {
    auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i + 1 < len; i += 2)
        sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    if (len % 2 != 0)
        sum += static_cast<uint32_t>(p[len - 1] << 8);
    // One fold can carry again: 0x2FFFF becomes 0x10001, then 0x0002, and the result is its
    // complement, 0xFFFD.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return htons(static_cast<uint16_t>(~sum));
}

}  // namespace

uint16_t HeldSynQueue() {
    // Apart from the packet hook's own queues (from NamespaceQueueBase on).
    return static_cast<uint16_t>(NamespaceQueueBase() - 20000);
}

std::unique_ptr<SynHold> SynHold::Open() {
    std::unique_ptr<SynHold> h(new SynHold);
    if (h->queue_.Open(HeldSynQueue(), {}) != PacketQueue::Bound::kYes)
        return nullptr;
    h->raw_.reset(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW));
    h->stop_.reset(::eventfd(0, EFD_CLOEXEC));
    if (!h->raw_ || !h->stop_)
        return nullptr;
    // Started last, since Run uses the queue and the stop descriptor at once. The early returns
    // above leave no thread for the destructor to join.
    h->thread_ = std::thread([p = h.get()] { p->Run(); });
    return h;
}

SynHold::~SynHold() {
    if (thread_.joinable()) {
        uint64_t one = 1;
        if (::write(stop_.get(), &one, sizeof one) < 0) {
        }
        // Once the thread has ended no packet can be added to kept_, and queue_ is still open for
        // the verdicts below.
        thread_.join();
    }
    // Nothing stays queued behind the daemon: what is kept goes on.
    std::lock_guard g(lock_);
    for (auto& [key, kept] : kept_) {
        for (uint32_t id : kept.ids)
            Verdict(id, true);
    }
}

// Addresses and ports stay in network byte order, as Run takes them from the packet headers;
// converting on one side only would keep the two from matching.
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
    // Sent on unmarked, so that the hook's chain treats it as any packet.
    const uint32_t unmarked = 0;
    queue_.SendVerdict(id, accept, accept ? &unmarked : nullptr);
}

// The mark goes first, so that what the socket sends from here on is no longer steered to this
// queue. The entry is made even if no packet has come yet, so a SYN still on its way finds
// kReleased and passes.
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
    // The wait gives up lock_, which Run needs to record the SYN, and ends at once if the SYN is
    // already there. The reference k stays good because a map does not move its entries.
    seen_.wait_for(g, kSynWait, [&] { return k.seen; });
    for (uint32_t id : k.ids)
        Verdict(id, false);
    k.ids.clear();
    k.state = Kept::kRefused;
    k.since_ms = NowMs();
    // Without a SYN there is no number to acknowledge, so no reset is sent; a SYN that comes later
    // is dropped by the kRefused state.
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
    // A SYN takes up one sequence number, so 1000 is acknowledged as 1001. A connecting socket
    // ignores a reset that acknowledges anything else.
    p.tcp.ack_seq = htonl(seq + 1);
    p.tcp.doff = 5;
    p.tcp.rst = 1;
    p.tcp.ack = 1;
    // The 12 bytes TCP adds to its checksum but does not send. Both check fields are still zero
    // when their sums are taken, as the checksum requires.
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
    const int fd = queue_.fd();
    std::vector<char> in(1 << 16);
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            return;
        ssize_t n;
        while ((n = ::recv(fd, in.data(), in.size(), 0)) > 0) {
            QueuedPackets packets(in.data(), static_cast<size_t>(n));
            for (QueuedPacket p; packets.Next(&p);) {
                uint32_t id = p.id;
                const uint8_t* data = p.data.data();
                size_t len = p.data.size();
                iphdr ip{};
                tcphdr tcp{};
                // The low four bits count 32-bit words: 0x45 gives 20 bytes, 0x46 gives 24. A
                // packet too short for an IP header gets 0 and fails the next test before data[9]
                // is read.
                size_t ihl = len >= sizeof ip ? (data[0] & 0x0F) * 4u : 0;
                if (ihl < sizeof ip || len < ihl + sizeof tcp || data[9] != IPPROTO_TCP) {
                    Verdict(id, true);  // not a handshake of ours
                    continue;
                }
                std::memcpy(&ip, data, sizeof ip);
                std::memcpy(&tcp, data + ihl, sizeof tcp);
                std::lock_guard g(lock_);
                int64_t now = NowMs();
                // Old entries are swept whenever a TCP packet arrives, there being no timer. An
                // unanswered entry has its packets accepted first, because their ids are kept
                // nowhere else.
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
                // The age of a held entry counts from its first packet; retransmissions do not
                // renew it. Left at 0, the time could make the entry look expired at the next
                // sweep.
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
                        // Refusals of several connects may wait on this one condition, so all are
                        // woken and each checks its own entry.
                        seen_.notify_all();
                    }
                }
            }
        }
    }
}

}  // namespace cv::nfq
