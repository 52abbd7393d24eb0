#include "driver/nfqueue/nfqueue_hook.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libmnl/libmnl.h>
#include <linux/netfilter.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libnetfilter_queue/libnetfilter_queue.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "driver/driver_state.h"
#include "driver/host/host_log.h"
#include "driver/kernel/irql.h"
#include "driver/packet_check.h"

namespace cv::nfq {

namespace {

// Enough of every packet for the IP header (at most 60 bytes) and any
// transport header the check parses; a shorter packet arrives whole.
constexpr int kCopyRange = 128;
constexpr uint32_t kQueueMaxLen = 4096;
constexpr int kQueueTries = 16;

struct MnlSocketCloser {
    void operator()(mnl_socket* s) const { mnl_socket_close(s); }
};
using MnlSocket = std::unique_ptr<mnl_socket, MnlSocketCloser>;

// Sends one configuration message and waits for its acknowledgement.
bool Configure(mnl_socket* nl, nlmsghdr* nlh, uint32_t seq) {
    nlh->nlmsg_flags |= NLM_F_ACK;
    nlh->nlmsg_seq = seq;
    if (mnl_socket_sendto(nl, nlh, nlh->nlmsg_len) < 0)
        return false;
    char buf[MNL_SOCKET_BUFFER_SIZE];
    for (;;) {
        ssize_t n = mnl_socket_recvfrom(nl, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        int rc = mnl_cb_run(buf, static_cast<size_t>(n), seq, mnl_socket_get_portid(nl), nullptr,
                            nullptr);
        if (rc <= MNL_CB_STOP)
            return rc == MNL_CB_STOP;
    }
}

// Binds queue number to nl with the copy mode, flags and length we want.
bool BindQueue(mnl_socket* nl, uint16_t number) {
    std::vector<char> buf(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr* nlh = nfq_nlmsg_put(buf.data(), NFQNL_MSG_CONFIG, number);
    nfq_nlmsg_cfg_put_cmd(nlh, AF_INET, NFQNL_CFG_CMD_BIND);
    if (!Configure(nl, nlh, 1))
        return false;

    nlh = nfq_nlmsg_put(buf.data(), NFQNL_MSG_CONFIG, number);
    nfq_nlmsg_cfg_put_params(nlh, NFQNL_COPY_PACKET, kCopyRange);
    // A full queue accepts rather than drops: the check only logs, save for
    // truncated packets, and a flood must not cut the machine off.
    mnl_attr_put_u32(nlh, NFQA_CFG_FLAGS, htonl(NFQA_CFG_F_FAIL_OPEN | NFQA_CFG_F_GSO));
    mnl_attr_put_u32(nlh, NFQA_CFG_MASK, htonl(NFQA_CFG_F_FAIL_OPEN | NFQA_CFG_F_GSO));
    if (!Configure(nl, nlh, 2))
        return false;

    nlh = nfq_nlmsg_put(buf.data(), NFQNL_MSG_CONFIG, number);
    nfq_nlmsg_cfg_put_qmaxlen(nlh, kQueueMaxLen);
    return Configure(nl, nlh, 3);
}

}  // namespace

struct NfqueueHook::Queue {
    MnlSocket nl;
    uint16_t number = 0;
    UniqueFd stop;
};

uint16_t NamespaceQueueBase() {
    struct stat st;
    if (::stat("/proc/self/ns/net", &st) != 0)
        return 30000;
    return static_cast<uint16_t>(30000 + st.st_ino % 20000);
}

NfqueueHook::NfqueueHook(PacketVerdict verdict) : verdict_(std::move(verdict)) {}

NfqueueHook::~NfqueueHook() {
    Remove();
}

bool NfqueueHook::installed() const {
    std::lock_guard lock(mutex_);
    return queue_ != nullptr;
}

std::optional<uint16_t> NfqueueHook::queue() const {
    std::lock_guard lock(mutex_);
    if (!queue_)
        return std::nullopt;
    return queue_->number;
}

std::string NfqueueHook::chain_name() const {
    std::lock_guard lock(mutex_);
    return chain_ ? chain_->name() : std::string();
}

void NfqueueHook::Install() {
    std::lock_guard lock(mutex_);
    if (queue_)
        return;
    auto q = std::make_unique<Queue>();
    q->stop.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!q->stop)
        return;
    bool bound = false;
    uint16_t base = NamespaceQueueBase();
    for (int i = 0; i < kQueueTries && !bound; ++i) {
        q->nl.reset(mnl_socket_open2(NETLINK_NETFILTER, SOCK_CLOEXEC));
        if (!q->nl || mnl_socket_bind(q->nl.get(), 0, MNL_SOCKET_AUTOPID) < 0) {
            host::HostLog("packet hook not installed: no netfilter socket: %s",
                          std::strerror(errno));
            return;
        }
        q->number = static_cast<uint16_t>(base + i);
        bound = BindQueue(q->nl.get(), q->number);
    }
    if (!bound) {
        host::HostLog("packet hook not installed: no free queue from %u: %s", base,
                      std::strerror(errno));
        return;
    }
    int fd = mnl_socket_get_fd(q->nl.get());
    int on = 1;
    ::setsockopt(fd, SOL_NETLINK, NETLINK_NO_ENOBUFS, &on, sizeof on);
    int rcvbuf = 8 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf, sizeof rcvbuf);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    auto chain =
        std::make_unique<IptablesChain>("CV_FLTDVR_" + std::to_string(q->number), q->number);
    Queue& running = *q;
    thread_ = std::thread([this, &running] { Run(running); });
    if (!chain->Add()) {
        host::HostLog("packet hook not installed: iptables refused the chain %s",
                      chain->name().c_str());
        uint64_t one = 1;
        ssize_t ignored = ::write(q->stop.get(), &one, sizeof one);
        (void)ignored;
        thread_.join();
        return;
    }
    host::HostLog("packet hook installed: chain %s, queue %u", chain->name().c_str(), q->number);
    queue_ = std::move(q);
    chain_ = std::move(chain);
}

void NfqueueHook::Remove() {
    std::lock_guard lock(mutex_);
    if (!queue_)
        return;
    // No new packets first; what is queued still gets its verdict.
    chain_->Remove();
    uint64_t one = 1;
    ssize_t ignored = ::write(queue_->stop.get(), &one, sizeof one);
    (void)ignored;
    thread_.join();
    host::HostLog("packet hook removed: chain %s", chain_->name().c_str());
    chain_.reset();
    queue_.reset();
}

void NfqueueHook::Run(Queue& q) {
    const int fd = mnl_socket_get_fd(q.nl.get());
    std::vector<char> in(1 << 18);
    std::vector<char> out(1 << 18);
    bool stopping = false;
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {q.stop.get(), POLLIN, 0}};
        if (::poll(fds, 2, stopping ? 0 : -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            stopping = true;
        ssize_t n = ::recv(fd, in.data(), in.size(), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN && stopping)
                return;
            if (errno == EAGAIN || errno == ENOBUFS)
                continue;
            host::HostLog("packet hook queue %u failed: %s", q.number, std::strerror(errno));
            return;
        }
        size_t used = 0;
        int left = static_cast<int>(n);
        for (auto* nlh = reinterpret_cast<nlmsghdr*>(in.data()); mnl_nlmsg_ok(nlh, left);
             nlh = mnl_nlmsg_next(nlh, &left)) {
            if ((nlh->nlmsg_type & 0xFF) != NFQNL_MSG_PACKET)
                continue;
            nlattr* attr[NFQA_MAX + 1] = {};
            if (nfq_nlmsg_parse(nlh, attr) < 0 || !attr[NFQA_PACKET_HDR])
                continue;
            auto* ph =
                static_cast<nfqnl_msg_packet_hdr*>(mnl_attr_get_payload(attr[NFQA_PACKET_HDR]));
            uint32_t id = ntohl(ph->packet_id);
            bool outgoing = ph->hook == NF_INET_LOCAL_OUT || ph->hook == NF_INET_POST_ROUTING;
            std::span<const uint8_t> packet;
            if (attr[NFQA_PAYLOAD]) {
                packet = {static_cast<const uint8_t*>(mnl_attr_get_payload(attr[NFQA_PAYLOAD])),
                          mnl_attr_get_payload_len(attr[NFQA_PAYLOAD])};
            }
            bool accept = verdict_(packet, outgoing);
            ++packets_;
            if (!accept)
                ++dropped_;
            if (out.size() - used < static_cast<size_t>(MNL_SOCKET_BUFFER_SIZE)) {
                mnl_socket_sendto(q.nl.get(), out.data(), used);
                used = 0;
            }
            nlmsghdr* v = nfq_nlmsg_put(out.data() + used, NFQNL_MSG_VERDICT, q.number);
            nfq_nlmsg_verdict_put(v, static_cast<int>(id), accept ? NF_ACCEPT : NF_DROP);
            used += NLMSG_ALIGN(v->nlmsg_len);
        }
        if (used > 0)
            mnl_socket_sendto(q.nl.get(), out.data(), used);
    }
}

std::unique_ptr<host::PacketHook> MakeNfqueueHook(drv::DriverState& state) {
    return std::make_unique<NfqueueHook>([&state](std::span<const uint8_t> packet, bool outgoing) {
        kern::ScopedIrql level(kern::Irql::Dispatch);
        return drv::CheckIpPacket(state, packet, outgoing) == drv::PF_FORWARD;
    });
}

}  // namespace cv::nfq
