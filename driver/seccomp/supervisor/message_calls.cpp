// Sends and receives of trapped calls: the data is copied once, datagrams
// are decided by their endpoints, and the supervisor performs the transfer.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "driver/seccomp/supervisor/socket_io.h"
#include "driver/seccomp/supervisor/status_errno.h"
#include "driver/seccomp/supervisor/trapped_call.h"

namespace cv::seccomp {
namespace {

// A datagram cannot be sent in parts, so a send above this total fails with EMSGSIZE. On a receive
// the same number only bounds the buffer.
constexpr size_t kMaxDatagram = 65536;
// A stream transfer is cut to this size, not refused: a 1 MiB send copies 262144 bytes and reports
// at most that many.
constexpr size_t kMaxStreamChunk = 256 * 1024;
constexpr size_t kMaxControl = 20480;  // the kernel's default optmem_max
constexpr size_t kMaxIov = 1024;       // UIO_MAXIOV
// Bounds the entries one sendmmsg or recvmmsg call may work through; a larger count is lowered to
// this, not refused.
constexpr unsigned kMaxMessages = 1024;

// Flags passed through to the supervisor's own call; MSG_ZEROCOPY is
// dropped (the data is already a copy).
constexpr int kSendFlags =
    MSG_OOB | MSG_DONTROUTE | MSG_DONTWAIT | MSG_EOR | MSG_MORE | MSG_NOSIGNAL | MSG_CONFIRM;
// Any flag outside this mask is dropped before the supervisor's recvmsg. Receive() adds
// MSG_DONTWAIT itself and takes MSG_WAITALL away again for streams.
constexpr int kRecvFlags =
    MSG_OOB | MSG_PEEK | MSG_TRUNC | MSG_WAITALL | MSG_ERRQUEUE | MSG_DONTWAIT;

// Every send of a socket but a stream names (or has) its own endpoint.
bool IsDatagram(const SocketInfo& s) {
    // Raw sockets count as datagram sockets too, so their sends and receives take the same
    // per-message path as UDP.
    return s.type != SOCK_STREAM;
}

// Where a raw socket's packet goes, as the packet says: the destination of
// the IP header when the program writes it (IPPROTO_RAW, IP_HDRINCL), and
// the destination port of a transport that has ports.
sockaddr_in RawTarget(const SocketInfo& s, const std::vector<uint8_t>& p, sockaddr_in to) {
    // IPPROTO_RAW implies a header written by the program, so the socket option is asked only for
    // other protocols. A failed query counts as no header.
    int header = s.protocol == IPPROTO_RAW;
    socklen_t len = sizeof header;
    if (header == 0 && getsockopt(s.fd.get(), IPPROTO_IP, IP_HDRINCL, &header, &len) != 0)
        header = 0;
    int protocol = s.protocol;
    size_t at = 0;
    if (header != 0) {
        // 20 bytes is the shortest IPv4 header; the check also keeps the fixed offsets read below
        // (up to byte 19) inside the packet.
        if (p.size() < 20)
            return to;  // refused by the kernel
        // Bytes 16 to 19 hold the destination, already in network order, and replace the address
        // the program named in the call.
        std::memcpy(&to.sin_addr, &p[16], 4);
        protocol = p[9];
        // The low nibble counts 32-bit words: a first byte of 0x45 puts the transport header at 5
        // * 4 = 20, 0x46 at 24.
        at = (p[0] & 0xF) * 4u;
        // The mask strips the flag bits and leaves the fragment offset. With at set to the
        // packet's end, the size test below fails and the port stays 0.
        if (((p[6] & 0x1F) | p[7]) != 0)
            at = p.size();  // a later fragment: no transport header
    }
    // The port in the program's address is not trusted to describe the packet: it stays 0 unless
    // the packet itself shows one.
    to.sin_port = 0;
    bool ports = protocol == IPPROTO_TCP || protocol == IPPROTO_UDP ||
                 protocol == IPPROTO_UDPLITE || protocol == IPPROTO_SCTP ||
                 protocol == IPPROTO_DCCP;
    // These protocols all keep the destination port in bytes 2 and 3 of their header. With at = 20
    // the packet must have 24 bytes, and the port comes from bytes 22 and 23.
    if (ports && p.size() >= at + 4)
        std::memcpy(&to.sin_port, &p[at + 2], 2);
    return to;
}

}  // namespace

// Copies a whole message out of the program's memory and returns 0 or a negative errno. The policy
// and the kernel then see the same bytes, even if another thread of the program changes the
// original meanwhile.
int64_t TrappedCallHandler::ReadOutgoing(uint64_t msghdr_addr, int flags, bool stream,
                                         Outgoing* out) {
    msghdr m{};
    if (!target_.Read(msghdr_addr, &m, sizeof m))
        return -EFAULT;
    // Checked before the vector is sized, so that the program's count cannot drive the allocation.
    if (m.msg_iovlen > kMaxIov)
        return -EMSGSIZE;
    std::vector<iovec> iov(m.msg_iovlen);
    if (!target_.Read(reinterpret_cast<uint64_t>(m.msg_iov), iov.data(),
                      iov.size() * sizeof(iovec))) {
        return -EFAULT;
    }
    size_t total = 0;
    for (const iovec& v : iov)
        total += v.iov_len;
    // Decided on the full total, before the cut to kMaxStreamChunk below, which would otherwise
    // shorten a datagram silently.
    if (!stream && total > kMaxDatagram)
        return -EMSGSIZE;
    if (!target_.ReadVector(iov, std::min(total, kMaxStreamChunk), &out->data))
        return -EFAULT;
    if (m.msg_name != nullptr && m.msg_namelen > 0) {
        // Cut to the size of the local buffer, so that the read cannot run past it.
        out->name_len = std::min<socklen_t>(m.msg_namelen, sizeof out->name);
        if (!target_.Read(reinterpret_cast<uint64_t>(m.msg_name), &out->name, out->name_len)) {
            return -EFAULT;
        }
    }
    if (m.msg_control != nullptr && m.msg_controllen > 0) {
        if (m.msg_controllen > kMaxControl)
            return -ENOBUFS;
        out->control.resize(m.msg_controllen);
        if (!target_.Read(reinterpret_cast<uint64_t>(m.msg_control), out->control.data(),
                          out->control.size())) {
            return -EFAULT;
        }
    }
    out->flags = flags;
    // Checked after the last read: a thread id can be reused once its thread has ended, so only a
    // call still pending now shows that the memory read was the caller's.
    return Valid() ? 0 : -EINTR;
}

// Returns the bytes sent or a negative errno and leaves the answer to the caller, which lets
// SendMmsg() use it once per message. blocking says whether the call may wait for buffer space.
int64_t TrappedCallHandler::Send(SocketInfo& s, Outgoing& out, bool blocking) {
    bool stream = s.type == SOCK_STREAM;
    if (stream && (out.flags & MSG_FASTOPEN) != 0 && TcpState(s.fd.get()) == TCP_CLOSE) {
        return -EOPNOTSUPP;  // an implicit connect: programs fall back to connect()
    }
    // Only a send that names its destination is put to the policy here; without a name the kernel
    // uses the connected peer.
    if (IsDatagram(s) && out.name_len > 0) {
        if (out.name.ss_family != AF_INET) {
            // The kernel's own refusal, or an AF_UNSPEC name that means "the peer".
            if (out.name.ss_family != AF_UNSPEC)
                return -EAFNOSUPPORT;
            // Without a name, the send below goes to the connected peer.
            out.name_len = 0;
        } else {
            SocketEvent ev = Event(SocketOp::kSendDatagram, s);
            std::memcpy(&ev.remote, &out.name, sizeof ev.remote);
            // For a raw socket the packet may say something other than the name, so the policy is
            // shown what the packet says. The name passed to sendmsg stays as the program gave it.
            if (s.type == SOCK_RAW)
                ev.remote = RawTarget(s, out.data, ev.remote);
            ev.local = LocalToward(s, ev.local, ev.remote);
            ev.length = out.data.size();
            Verdict v = policy_.Decide(ev, *this);
            ClearGone();
            if (!v.allow)
                return -ErrnoForStatus(v.status);
        }
    }
    if (stream)
        out.name_len = 0;  // ignored on a connected stream anyway
    // One buffer is enough: the program's scattered pieces were joined when they were copied.
    iovec iov{out.data.data(), out.data.size()};
    msghdr m{};
    m.msg_name = out.name_len > 0 ? &out.name : nullptr;
    m.msg_namelen = out.name_len;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = out.control.empty() ? nullptr : out.control.data();
    m.msg_controllen = out.control.size();
    // The supervisor's own call never blocks; waiting is left to WaitFor(), which also notices a
    // program that has gone. MSG_NOSIGNAL keeps a broken connection from raising SIGPIPE in the
    // supervisor.
    int flags = (out.flags & kSendFlags) | MSG_DONTWAIT | MSG_NOSIGNAL;
    bool wait = blocking && (out.flags & MSG_DONTWAIT) == 0;
    int timeout = kTimeoutUnread;  // read when first needed
    size_t sent = 0;
    for (;;) {
        ssize_t n = sendmsg(s.fd.get(), &m, flags);
        if (n >= 0) {
            sent += static_cast<size_t>(n);
            // A blocking stream send returns when all of it went.
            if (!stream || !wait || sent == out.data.size())
                return static_cast<int64_t>(sent);
            // Goes on after the part the kernel took: if 60000 of 100000 bytes went, the next turn
            // offers the 40000 from offset 60000.
            iov.iov_base = out.data.data() + sent;
            iov.iov_len = out.data.size() - sent;
            // The control data went with the first part; keeping it would send it again with each
            // further part.
            m.msg_control = nullptr;
            m.msg_controllen = 0;
            continue;
        }
        int err = errno;
        if ((err == EAGAIN || err == EWOULDBLOCK) && wait) {
            if (timeout == kTimeoutUnread)
                timeout = SendTimeoutMs(s.fd.get());
            Wait w = WaitFor(s.fd.get(), POLLOUT, timeout);
            if (w == Wait::kReady)
                continue;
            // A wait that ends in neither kReady nor kGone, such as a time-out, falls through and
            // is answered with the partial count or EAGAIN.
            if (w == Wait::kGone)
                return sent > 0 ? static_cast<int64_t>(sent) : -EINTR;
        }
        if (err == EPIPE && (out.flags & MSG_NOSIGNAL) == 0) {
            // The kernel would have raised SIGPIPE in the caller.
            syscall(SYS_tgkill, target_.tgid(), target_.tid(), SIGPIPE);
        }
        // Bytes already sent win over the error, since the program must not send them a second
        // time.
        return sent > 0 ? static_cast<int64_t>(sent) : -err;
    }
}

void TrappedCallHandler::SendTo(SocketInfo& s) {
    Outgoing out;
    size_t len = call_.args[2];
    bool stream = s.type == SOCK_STREAM;
    // Tested on the program's own length, before the resize below cuts it.
    if (!stream && len > kMaxDatagram) {
        Answer(-EMSGSIZE);
        return;
    }
    out.data.resize(std::min(len, kMaxStreamChunk));
    out.name_len = static_cast<socklen_t>(std::min<uint64_t>(call_.args[5], sizeof out.name));
    // Valid() comes last so that it covers both reads before it; the copied data is used only if
    // the call was still pending after them.
    if (!target_.Read(call_.args[1], out.data.data(), out.data.size()) ||
        !target_.Read(call_.args[4], &out.name, out.name_len) || !Valid()) {
        Answer(-EFAULT);
        return;
    }
    out.flags = static_cast<int>(call_.args[3]);
    Answer(Send(s, out, !s.nonblocking));
}

void TrappedCallHandler::SendMsg(SocketInfo& s) {
    Outgoing out;
    int64_t rc =
        ReadOutgoing(call_.args[1], static_cast<int>(call_.args[2]), s.type == SOCK_STREAM, &out);
    Answer(rc < 0 ? rc : Send(s, out, !s.nonblocking));
}

// Answers with the number of messages sent. An error is reported only if the first message fails:
// when the third of five fails, the answer is 2.
void TrappedCallHandler::SendMmsg(SocketInfo& s) {
    unsigned count = std::min<unsigned>(static_cast<unsigned>(call_.args[2]), kMaxMessages);
    int flags = static_cast<int>(call_.args[3]);
    unsigned done = 0;
    int64_t first_error = 0;
    for (; done < count; ++done) {
        // The msghdr is the first member of mmsghdr, so the entry's address also serves as the
        // message's address.
        uint64_t entry = call_.args[1] + done * sizeof(mmsghdr);
        Outgoing out;
        int64_t rc = ReadOutgoing(entry, flags, s.type == SOCK_STREAM, &out);
        // Only the first message may wait for space. A later one that finds the buffer full ends
        // the batch, and the count so far is the answer.
        if (rc == 0)
            rc = Send(s, out, !s.nonblocking && done == 0);
        if (rc < 0) {
            first_error = rc;
            break;
        }
        unsigned sent = static_cast<unsigned>(rc);
        if (!target_.Write(entry + offsetof(mmsghdr, msg_len), &sent, sizeof sent)) {
            first_error = -EFAULT;
            break;
        }
    }
    Answer(done > 0 ? done : first_error);
}

// Reads only the description of the program's buffers; the buffers themselves stay addresses in
// its memory until Receive() has data to write.
int64_t TrappedCallHandler::ReadIncoming(uint64_t msghdr_addr, int flags, Incoming* in) {
    msghdr m{};
    if (!target_.Read(msghdr_addr, &m, sizeof m))
        return -EFAULT;
    if (m.msg_iovlen > kMaxIov)
        return -EMSGSIZE;
    in->iov.resize(m.msg_iovlen);
    if (!target_.Read(reinterpret_cast<uint64_t>(m.msg_iov), in->iov.data(),
                      in->iov.size() * sizeof(iovec))) {
        return -EFAULT;
    }
    in->name_addr = reinterpret_cast<uint64_t>(m.msg_name);
    // A null name gets no room, whatever length came with it, so Receive() writes no address.
    in->name_cap = m.msg_name != nullptr ? m.msg_namelen : 0;
    in->control_addr = reinterpret_cast<uint64_t>(m.msg_control);
    in->control_cap = m.msg_control != nullptr ? std::min(m.msg_controllen, kMaxControl) : 0;
    in->flags = flags;
    return Valid() ? 0 : -EINTR;
}

// Returns the received length or a negative errno, and fills the result fields of in for the
// caller to write back. When *gone is set the program gave up during the wait, which the callers
// treat differently from an ordinary error.
int64_t TrappedCallHandler::Receive(SocketInfo& s, Incoming& in, bool blocking, bool* gone) {
    size_t total = 0;
    for (const iovec& v : in.iov)
        total += v.iov_len;
    bool datagram = IsDatagram(s);
    std::vector<uint8_t> data(std::min(total, datagram ? kMaxDatagram : kMaxStreamChunk));
    std::vector<uint8_t> control(in.control_cap);
    bool wait = blocking && (in.flags & MSG_DONTWAIT) == 0;
    int timeout = kTimeoutUnread;  // read when first needed
    // Error queue reads never wait here and are not put to the policy as incoming datagrams.
    bool errqueue = (in.flags & MSG_ERRQUEUE) != 0;
    // A blocking stream receive with MSG_WAITALL returns when the buffer is
    // full (or at the end, or on an error after some data).
    bool fill = !datagram && wait && (in.flags & MSG_WAITALL) != 0 && (in.flags & MSG_PEEK) == 0;
    size_t got = 0;
    for (;;) {
        // Set up anew on each turn, because recvmsg overwrites the lengths and a dropped datagram
        // must leave nothing behind in them.
        sockaddr_storage name{};
        iovec iov{data.data() + got, data.size() - got};
        msghdr m{};
        m.msg_name = &name;
        m.msg_namelen = sizeof name;
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control.empty() ? nullptr : control.data();
        m.msg_controllen = control.size();
        int flags = (in.flags & kRecvFlags) | MSG_DONTWAIT;
        if (!datagram)
            flags &= ~MSG_WAITALL;  // the wait below serves it
        ssize_t n = recvmsg(s.fd.get(), &m, flags);
        if (n < 0 && got > 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            n = 0;  // what came before the error is the answer
        if (n < 0) {
            int err = errno;
            if ((err == EAGAIN || err == EWOULDBLOCK) && wait && !errqueue) {
                if (timeout == kTimeoutUnread)
                    timeout = ReceiveTimeoutMs(s.fd.get());
                Wait w = WaitFor(s.fd.get(), POLLIN, timeout);
                if (w == Wait::kReady)
                    continue;
                if (w == Wait::kGone) {
                    *gone = true;
                    return -EINTR;
                }
            }
            return -err;
        }
        // The sender is known only after the receive, so the decision falls between taking the
        // datagram and copying it out: the program's memory is untouched until it is allowed.
        if (datagram && !errqueue && m.msg_namelen >= sizeof(sockaddr_in) &&
            name.ss_family == AF_INET) {
            SocketEvent ev = Event(SocketOp::kReceiveDatagram, s);
            std::memcpy(&ev.remote, &name, sizeof ev.remote);
            ev.length = static_cast<size_t>(n);
            Verdict v = policy_.Decide(ev, *this);
            ClearGone();
            if (!v.allow) {
                // Dropped: a peeked datagram is taken off the queue too.
                if ((in.flags & MSG_PEEK) != 0)
                    recv(s.fd.get(), nullptr, 0, MSG_DONTWAIT);
                // To a caller that may not wait, a dropped datagram looks like an empty queue;
                // otherwise the loop goes on to the next one.
                if (!wait)
                    return -EAGAIN;
                continue;
            }
        }
        // With room for 1000 bytes and 400 received, the next turn asks for the other 600 at
        // offset 400. A count of 0 is the end of the stream and leaves the loop with what is
        // there.
        if (fill && n > 0 && got + static_cast<size_t>(n) < data.size()) {
            got += static_cast<size_t>(n);
            continue;
        }
        n += static_cast<ssize_t>(got);
        // With MSG_TRUNC the kernel reports a datagram's real length: 1500 bytes into a 500-byte
        // buffer copy 500 but return 1500. Without this bound the copy would read past data.
        size_t copy = std::min(static_cast<size_t>(n), data.size());
        auto put = target_.WriteVector(in.iov, {data.data(), copy});
        if (!put)
            return -EFAULT;
        // The full length is reported even when the address is clipped: with room for 8 of 16
        // bytes, 8 are written and 16 reported, which shows the program the cut.
        in.name_len = m.msg_namelen;
        if (in.name_addr != 0 && in.name_cap > 0 &&
            !target_.Write(in.name_addr, &name, std::min(in.name_cap, m.msg_namelen))) {
            return -EFAULT;
        }
        in.control_len = m.msg_controllen;
        if (in.control_len > 0 && !target_.Write(in.control_addr, control.data(), in.control_len)) {
            return -EFAULT;
        }
        in.msg_flags = m.msg_flags;
        return n;
    }
}

// Writes back just the three result fields, one by one, so that the program's pointers and iovec
// count in the same structure stay as they are.
bool TrappedCallHandler::WriteMsgResults(uint64_t msghdr_addr, const Incoming& in) {
    socklen_t name_len = in.name_addr != 0 ? in.name_len : 0;
    size_t control_len = in.control_len;
    int flags = in.msg_flags;
    return target_.Write(msghdr_addr + offsetof(msghdr, msg_namelen), &name_len, sizeof name_len) &&
           target_.Write(msghdr_addr + offsetof(msghdr, msg_controllen), &control_len,
                         sizeof control_len) &&
           target_.Write(msghdr_addr + offsetof(msghdr, msg_flags), &flags, sizeof flags);
}

void TrappedCallHandler::RecvFrom(SocketInfo& s) {
    Incoming in;
    // Wraps the single buffer as a one-element vector, so that recvfrom shares Receive() with the
    // message calls.
    in.iov = {iovec{reinterpret_cast<void*>(call_.args[1]), call_.args[2]}};
    in.flags = static_cast<int>(call_.args[3]);
    uint64_t len_ptr = call_.args[5];
    // Without a length pointer name_cap is not set from the call, and the sender's address is not
    // returned.
    if (len_ptr != 0) {
        int cap = 0;
        if (!ReadAddressRoom(len_ptr, &cap))
            return;
        in.name_addr = call_.args[4];
        in.name_cap = static_cast<socklen_t>(cap);
    }
    bool gone = false;
    int64_t rc = Receive(s, in, !s.nonblocking, &gone);
    // The program no longer waits for this call, so no answer is sent.
    if (gone)
        return;
    if (rc >= 0 && len_ptr != 0 && !target_.Write(len_ptr, &in.name_len, sizeof in.name_len)) {
        rc = -EFAULT;
    }
    Answer(rc);
}

void TrappedCallHandler::RecvMsg(SocketInfo& s) {
    Incoming in;
    int64_t rc = ReadIncoming(call_.args[1], static_cast<int>(call_.args[2]), &in);
    bool gone = false;
    if (rc == 0)
        rc = Receive(s, in, !s.nonblocking, &gone);
    if (gone)
        return;
    // Results are written before the answer, because the program may read them as soon as it runs
    // again.
    if (rc >= 0 && !WriteMsgResults(call_.args[1], in))
        rc = -EFAULT;
    Answer(rc);
}

void TrappedCallHandler::RecvMmsg(SocketInfo& s) {
    unsigned count = std::min<unsigned>(static_cast<unsigned>(call_.args[2]), kMaxMessages);
    int flags = static_cast<int>(call_.args[3]);
    unsigned done = 0;
    int64_t first_error = 0;
    for (; done < count; ++done) {
        uint64_t entry = call_.args[1] + done * sizeof(mmsghdr);
        Incoming in;
        // After the first message, MSG_WAITFORONE stops waiting.
        int f = flags & ~MSG_WAITFORONE;
        // With MSG_WAITFORONE the first message may wait, while later ones take only what is
        // already queued.
        if (done > 0 && (flags & MSG_WAITFORONE) != 0)
            f |= MSG_DONTWAIT;
        int64_t rc = ReadIncoming(entry, f, &in);
        bool gone = false;
        if (rc == 0)
            rc = Receive(s, in, !s.nonblocking, &gone);
        // Once a message has been delivered, a program that goes away ends the batch through the
        // error branch below, and the count is still answered.
        if (gone && done == 0)
            return;
        if (rc < 0) {
            first_error = rc;
            break;
        }
        unsigned got = static_cast<unsigned>(rc);
        if (!WriteMsgResults(entry, in) ||
            !target_.Write(entry + offsetof(mmsghdr, msg_len), &got, sizeof got)) {
            first_error = -EFAULT;
            break;
        }
    }
    // If three messages arrive and the fourth attempt finds nothing, the answer is 3; the error
    // shows only when no message was completed.
    Answer(done > 0 ? done : first_error);
}

}  // namespace cv::seccomp
