/*
 * Holds packets against the listen and connection tables and says whether they go on. CheckFrame
 * for Ethernet frames and FilterHookCheck for IP packets both fill a flt_event from the headers
 * and hand it to PacketFits, which only reads the tables. A misfit is queued as an event and still
 * forwarded; a packet whose headers do not parse is dropped. Direction must be in the record
 * first, then the IP header, then ports and flags, since each step reads what an earlier one
 * stored.
 */
#include "driver/dispatch/packet_check.h"

#include <cstring>

#include "driver/dispatch/tcp_flag_table.h"
#include "driver/state/driver_state.h"
#include "driver/tables/connection_table.h"
#include "driver/tables/listen_table.h"

namespace cv::drv {

namespace {

constexpr size_t kEthernetHeader = 14;
constexpr size_t kIpHeaderMin = 20;
constexpr uint16_t kEtherTypeIpv4 = 0x0800;
// Compared with addresses copied raw from the header: the bytes 7F 00 00 01 read as 0x0100007F on
// a little-endian machine.
constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1 in network order
constexpr uint32_t kLimitedBroadcast = 0xFFFFFFFFu;
constexpr uint8_t kProtoIcmp = 1;

// Zeroed first, so a record logged before its headers are parsed shows empty addresses and ports.
flt_event PacketRecord(bool outgoing) {
    flt_event r{};
    r.size = sizeof(flt_event);
    r.type = kEventPacket;
    r.direction = outgoing ? kDirOut : kDirIn;
    r.addr_len = sizeof(flt_addr);
    return r;
}

void LogPacket(DriverState& state, flt_event& record, uint32_t decision) {
    record.pid = -1;
    record.decision = decision;
    QueueEvent(state, record);
}

// Copies the bytes as they lie, so ports stay in network order; memcpy also copes with an
// unaligned address.
uint16_t Get16Net(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
uint16_t Get16Host(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// A non-first fragment without the don't-fragment flag.
bool IsLaterFragment(const uint8_t* ip) {
    // The low 13 bits are the offset in 8-byte units: 0x00B9 is 185, so the data starts 1480 bytes
    // in and has no transport header. 0x2000, a first fragment with more to follow, has offset 0
    // and is checked as usual.
    uint16_t frag = Get16Host(ip + 6);
    return (frag & 0x1FFF) != 0 && (frag & 0x4000) == 0;
}

void FillFromIpHeader(flt_event& r, const uint8_t* ip) {
    r.protocol = ip[9];
    r.src.family = 2;
    r.dst.family = 2;
    std::memcpy(&r.src.addr, ip + 12, 4);
    std::memcpy(&r.dst.addr, ip + 16, 4);
    // The total length field covers header and data, so the byte count includes the IP header.
    uint32_t total = Get16Host(ip + 2);
    if (r.direction == kDirOut)
        r.bytes_out = total;
    else
        r.bytes_in = total;
}

// Reads the transport header into the record; false when it is too short.
bool ParseTransport(flt_event& r, const uint8_t* p, size_t len) {
    // Each minimum covers the bytes read in its case; TCP's 20 is the header without options.
    // Protocols without a case succeed with their ports left at 0.
    switch (r.protocol) {
        case kProtoIcmp:
            if (len < 4)
                return false;
            r.icmp_type = p[0];
            r.icmp_code = p[1];
            return true;
        case kProtoTcp:
            if (len < 20)
                return false;
            r.src.port = Get16Net(p);
            r.dst.port = Get16Net(p + 2);
            r.tcp_flags = p[13];
            return true;
        case kProtoUdp:
            if (len < 8)
                return false;
            r.src.port = Get16Net(p);
            r.dst.port = Get16Net(p + 2);
            return true;
        default:
            return true;
    }
}

bool Listening(const DriverState& state, uint32_t addr, uint16_t port, uint32_t protocol) {
    // The exact address is tried first, then 0, which stands for a socket bound to all local
    // addresses. Until the table is created nothing counts as listening.
    const ListenTable* t = state.tables.listens.get();
    return t != nullptr && t->created() &&
           (t->FindListen(addr, port, protocol) || t->FindListen(0, port, protocol));
}

bool ListeningBroadcast(const DriverState& state, uint32_t addr, uint16_t port) {
    const ListenTable* t = state.tables.listens.get();
    return t != nullptr && t->created() && t->FindListenBroadcast(addr, port, kProtoUdp);
}

uint32_t ConnectionState(const DriverState& state, uint32_t la, uint16_t lp, uint32_t ra,
                         uint16_t rp) {
    const ConnectionTable* t = state.tables.connections.get();
    if (t == nullptr || !t->created())
        return kTcpUnknown;
    uint32_t s = t->GetConnectionState(la, lp, ra, rp);
    // A connection may be recorded under local address 0, so a miss on the exact address is
    // retried with that.
    return s != kTcpUnknown ? s : t->GetConnectionState(0, lp, ra, rp);
}

}  // namespace

bool PacketFits(DriverState& state, flt_event& r) {
    const bool out = r.direction == kDirOut;
    const flt_addr& local = out ? r.src : r.dst;
    const flt_addr& remote = out ? r.dst : r.src;
    switch (r.protocol) {
        case kProtoTcp: {
            // A bare incoming SYN opens a connection, so there is no tracked state to match yet
            // and only a listener makes it fit.
            if (!out && (r.tcp_flags & kTcpSyn) && !(r.tcp_flags & kTcpAck))
                return Listening(state, r.dst.addr, r.dst.port, kProtoTcp);
            uint32_t st = ConnectionState(state, local.addr, local.port, remote.addr, remote.port);
            bool fits;
            // A reset fits any tracked state. An outgoing one also fits without a connection when
            // its source port is listening, as when the host turns away a peer.
            if (r.tcp_flags & kTcpRst)
                fits = st != kTcpUnknown ||
                       (out && Listening(state, r.src.addr, r.src.port, kProtoTcp));
            else
                fits = TcpFlagsFit(st, r.direction, r.tcp_flags);
            if (!fits)
                r.tcp_state = st;
            return fits;
        }
        case kProtoUdp:
            if (!out) {
                if (Listening(state, r.dst.addr, r.dst.port, kProtoUdp))
                    return true;
                return r.broadcast != 0 && (r.dst.addr == kLimitedBroadcast ||
                                            ListeningBroadcast(state, r.dst.addr, r.dst.port));
            }
            if (Listening(state, r.src.addr, r.src.port, kProtoUdp))
                return true;
            return r.broadcast != 0 && ListeningBroadcast(state, r.src.addr, r.src.port);
        // ICMP ends here too, so an ICMP packet that reaches this check never fits and is logged
        // as passed.
        default:
            return false;
    }
}

PfForwardAction FilterHookCheck(DriverState& state, std::span<const uint8_t> ip_header,
                                std::span<const uint8_t> data, uint32_t receive_index,
                                uint32_t /*send_index*/, bool* fits) {
    flt_event r = PacketRecord(receive_index == kOutgoingInterface);
    // A header too short to hold its fixed part cannot be parsed.
    if (ip_header.size() < kIpHeaderMin)
        return PF_DROP;
    const uint8_t* ip = ip_header.data();
    uint32_t dst;
    std::memcpy(&dst, ip + 16, 4);
    // These go on unlogged and leave *fits untouched, so the caller must initialise it. The
    // fragment test has to precede ParseTransport, which would read payload as ports.
    if (dst == kLoopback || IsLaterFragment(ip))
        return PF_FORWARD;
    FillFromIpHeader(r, ip);
    // There is no MAC address to test on this path, so the broadcast lookups are left open to
    // every packet.
    r.broadcast = 1;
    if (!ParseTransport(r, data.data(), data.size()))
        return PF_DROP;
    if (PacketFits(state, r)) {
        if (fits)
            *fits = true;
        return PF_FORWARD;
    }
    LogPacket(state, r, kDecisionPassed);
    return PF_FORWARD;
}

PfForwardAction CheckIpPacket(DriverState& state, std::span<const uint8_t> packet, bool outgoing,
                              bool* fits) {
    uint32_t receive_index = outgoing ? kOutgoingInterface : 1;
    if (packet.size() < kIpHeaderMin)
        return FilterHookCheck(state, packet, {}, receive_index, 0, fits);
    // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes, 0x46 gives 24. first()
    // and subspan() below need ihl to lie within the packet.
    size_t ihl = size_t{packet[0] & 0x0Fu} * 4;
    if (ihl < kIpHeaderMin || ihl > packet.size())
        return PF_DROP;
    return FilterHookCheck(state, packet.first(ihl), packet.subspan(ihl), receive_index,
                           outgoing ? 1 : kOutgoingInterface, fits);
}

namespace {

// Continues in the next non-empty buffer when the current one is used up.
const kern::NdisBuffer* NextNonEmpty(const kern::NdisBuffer* b) {
    for (b = b->next; b != nullptr; b = b->next)
        if (b->length != 0)
            return b;
    return nullptr;
}

}  // namespace

bool CheckFrame(DriverState& state, bool outgoing, kern::NdisPacket& packet) {
    flt_event r = PacketRecord(outgoing);
    kern::QueryPacketCounts(packet);
    const kern::NdisBuffer* b = packet.head;
    // The Ethernet header is read straight from b->data, so it must lie whole in the first buffer.
    if (packet.total_length < kEthernetHeader || b == nullptr || b->length < kEthernetHeader) {
        LogPacket(state, r, kDecisionTooShort);
        return false;
    }
    static constexpr uint8_t kBroadcastMac[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (std::memcmp(b->data, kBroadcastMac, 6) == 0)
        r.broadcast = 1;
    uint16_t ether_type = Get16Host(b->data + 12);

    const uint8_t* p = b->data + kEthernetHeader;
    size_t left = b->length - kEthernetHeader;
    // The IP header may start in the next buffer. If there is none, p is null and left is 0, which
    // the length test below catches before p is read.
    if (left == 0) {
        b = NextNonEmpty(b);
        p = b != nullptr ? b->data : nullptr;
        left = b != nullptr ? b->length : 0;
    }
    if (ether_type != kEtherTypeIpv4)
        return true;

    size_t ihl = left > 0 ? size_t{p[0] & 0x0Fu} * 4 : 0;
    if (left < kIpHeaderMin || left < ihl || ihl < kIpHeaderMin) {
        LogPacket(state, r, kDecisionTooShort);
        return false;
    }
    if (IsLaterFragment(p))
        return true;
    FillFromIpHeader(r, p);
    p += ihl;
    left -= ihl;
    // Moves on only when the buffer ends exactly behind the IP header: with 34 bytes, 34 - 14 - 20
    // = 0. A transport header split across two buffers counts as too short.
    if (left == 0 && (b = NextNonEmpty(b)) != nullptr) {
        p = b->data;
        left = b->length;
    }
    if (!ParseTransport(r, p, left)) {
        LogPacket(state, r, kDecisionTooShort);
        return false;
    }
    if (!PacketFits(state, r))
        LogPacket(state, r, kDecisionPassed);
    return true;
}

int LinkPacketCallback(DriverState& state, int outgoing, void* pass1, kern::NdisPacket* packet,
                       kern::NdisHandlerBlock* handlers, void* pass2) {
    if (!CheckFrame(state, outgoing != 0, *packet))
        return 0;
    kern::NdisHandlerTable* table = outgoing != 0 ? handlers->outgoing : handlers->incoming;
    return table->forward(outgoing, pass1, packet, table, pass2);
}

}  // namespace cv::drv
