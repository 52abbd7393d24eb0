/*
 * Sets up an NFQUEUE queue over netlink, decodes the packet messages it delivers and builds the
 * verdicts that answer them. Open makes the socket and sends the set-up as separate messages, each
 * acknowledged before the next goes out. The owner then reads fd() itself and hands each buffer to
 * QueuedPackets, which walks it message by message. The id found there is what PutVerdict or
 * SendVerdict needs to settle that packet, and several verdicts can share one Send.
 */
#include "driver/nfqueue/packet_queue.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libmnl/libmnl.h>
#include <linux/netfilter.h>

#include <libnetfilter_queue/libnetfilter_queue.h>

#include <cerrno>
#include <vector>

namespace cv::nfq {

namespace {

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
        // libmnl returns MNL_CB_STOP (0) for an acknowledgement without error, -1 for a refusal or
        // a mismatched sequence number, and 1 while the acknowledgement is still to come. Only the
        // last reads again.
        if (rc <= MNL_CB_STOP)
            return rc == MNL_CB_STOP;
    }
}

// Binds queue number to nl with the copy mode, flags and length asked for.
bool BindQueue(mnl_socket* nl, uint16_t number, const PacketQueue::Setup& setup) {
    std::vector<char> buf(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr* nlh = nfq_nlmsg_put(buf.data(), NFQNL_MSG_CONFIG, number);
    nfq_nlmsg_cfg_put_cmd(nlh, AF_INET, NFQNL_CFG_CMD_BIND);
    if (!Configure(nl, nlh, 1))
        return false;

    nlh = nfq_nlmsg_put(buf.data(), NFQNL_MSG_CONFIG, number);
    nfq_nlmsg_cfg_put_params(nlh, NFQNL_COPY_PACKET, setup.copy_range);
    if (setup.for_hook) {
        // A full queue accepts rather than drops: the check only logs, save
        // for truncated packets, and a flood must not cut the machine off.
        mnl_attr_put_u32(nlh, NFQA_CFG_FLAGS, htonl(NFQA_CFG_F_FAIL_OPEN | NFQA_CFG_F_GSO));
        // The mask tells the kernel which flag bits this message changes, so it repeats both bits
        // set above.
        mnl_attr_put_u32(nlh, NFQA_CFG_MASK, htonl(NFQA_CFG_F_FAIL_OPEN | NFQA_CFG_F_GSO));
    }
    if (!Configure(nl, nlh, 2))
        return false;
    if (!setup.for_hook)
        return true;

    nlh = nfq_nlmsg_put(buf.data(), NFQNL_MSG_CONFIG, number);
    nfq_nlmsg_cfg_put_qmaxlen(nlh, setup.max_len);
    return Configure(nl, nlh, 3);
}

}  // namespace

QueuedPackets::QueuedPackets(const char* buf, size_t size)
    : nlh_(reinterpret_cast<const nlmsghdr*>(buf)), left_(static_cast<int>(size)) {}

bool QueuedPackets::Next(QueuedPacket* packet) {
    for (; mnl_nlmsg_ok(nlh_, left_); nlh_ = mnl_nlmsg_next(nlh_, &left_)) {
        auto* nlh = const_cast<nlmsghdr*>(nlh_);
        // The low byte is the message, the high byte the netfilter subsystem: 0x0300 is message 0
        // of subsystem 3, a queued packet.
        if ((nlh->nlmsg_type & 0xFF) != NFQNL_MSG_PACKET)
            continue;
        nlattr* attr[NFQA_MAX + 1] = {};
        if (nfq_nlmsg_parse(nlh, attr) < 0 || !attr[NFQA_PACKET_HDR])
            continue;
        auto* ph = static_cast<nfqnl_msg_packet_hdr*>(mnl_attr_get_payload(attr[NFQA_PACKET_HDR]));
        *packet = {};
        packet->id = ntohl(ph->packet_id);
        packet->outgoing = ph->hook == NF_INET_LOCAL_OUT || ph->hook == NF_INET_POST_ROUTING;
        // data points into the caller's read buffer, so it holds only until that buffer is reused;
        // without a payload it stays empty.
        if (attr[NFQA_PAYLOAD]) {
            packet->data = {static_cast<const uint8_t*>(mnl_attr_get_payload(attr[NFQA_PAYLOAD])),
                            mnl_attr_get_payload_len(attr[NFQA_PAYLOAD])};
        }
        if (attr[NFQA_MARK])
            packet->mark = ntohl(mnl_attr_get_u32(attr[NFQA_MARK]));
        // Returning skips the loop's own step, so the cursor moves on here; otherwise the next
        // call would give this packet again.
        nlh_ = mnl_nlmsg_next(nlh_, &left_);
        return true;
    }
    return false;
}

void PacketQueue::Closer::operator()(mnl_socket* s) const {
    mnl_socket_close(s);
}

PacketQueue::PacketQueue() = default;
PacketQueue::~PacketQueue() = default;
PacketQueue::PacketQueue(PacketQueue&&) noexcept = default;
PacketQueue& PacketQueue::operator=(PacketQueue&&) noexcept = default;

// O_NONBLOCK comes last because Configure has to block for each reply. A refused set-up step of
// whatever kind counts as kTaken; kNoSocket means the socket itself could not be made or bound.
PacketQueue::Bound PacketQueue::Open(uint16_t number, const Setup& setup) {
    number_ = number;
    nl_.reset(mnl_socket_open2(NETLINK_NETFILTER, SOCK_CLOEXEC));
    if (!nl_ || mnl_socket_bind(nl_.get(), 0, MNL_SOCKET_AUTOPID) < 0)
        return Bound::kNoSocket;
    if (!BindQueue(nl_.get(), number, setup))
        return Bound::kTaken;
    int fd = mnl_socket_get_fd(nl_.get());
    if (setup.for_hook) {
        // Without this option an overrun of the receive buffer makes a later read fail with
        // ENOBUFS.
        int on = 1;
        ::setsockopt(fd, SOL_NETLINK, NETLINK_NO_ENOBUFS, &on, sizeof on);
        int rcvbuf = 8 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf, sizeof rcvbuf);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return Bound::kYes;
}

int PacketQueue::fd() const {
    return mnl_socket_get_fd(nl_.get());
}

size_t PacketQueue::VerdictRoom() {
    return MNL_SOCKET_BUFFER_SIZE;
}

size_t PacketQueue::PutVerdict(char* out, uint16_t number, uint32_t id, bool accept,
                               const uint32_t* mark) {
    nlmsghdr* v = nfq_nlmsg_put(out, NFQNL_MSG_VERDICT, number);
    nfq_nlmsg_verdict_put(v, static_cast<int>(id), accept ? NF_ACCEPT : NF_DROP);
    if (mark != nullptr)
        nfq_nlmsg_verdict_put_mark(v, *mark);
    // Rounded up to netlink's 4-byte boundary (45 bytes take 48), so that another message can
    // follow directly in the same buffer.
    return NLMSG_ALIGN(v->nlmsg_len);
}

void PacketQueue::Send(const char* messages, size_t size) const {
    mnl_socket_sendto(nl_.get(), messages, size);
}

void PacketQueue::SendVerdict(uint32_t id, bool accept, const uint32_t* mark) const {
    char buf[MNL_SOCKET_BUFFER_SIZE];
    size_t size = PutVerdict(buf, number_, id, accept, mark);
    Send(buf, size);
}

}  // namespace cv::nfq
