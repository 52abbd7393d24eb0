/*
 * Exercises the driver's packet checks at two levels: bare IPv4 packets given to CheckIpPacket,
 * and Ethernet frames in buffer chains given to CheckFrame and its callback. Helpers build the
 * bytes from a short description, and a fixture holds a driver state whose listen and connection
 * tables a test fills first. The test then passes a packet in, compares the verdict and drains the
 * event queue to see whether a record was left and what it says. The state lasts for a whole test,
 * so the queue is drained after each table case, or its record would count for the next one.
 */
#include "driver/dispatch/packet_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/dispatch/tcp_flag_table.h"
#include "driver/state/driver_state.h"
#include "driver/tables/connection_table.h"
#include "driver/tables/listen_table.h"

namespace cv::drv {
namespace {

// Puts the first octet in the lowest byte, so on a little-endian machine the value lies in memory
// in network order: Ip(10, 0, 0, 2) is 0x0200000A, stored as 0A 00 00 02. IpPacket relies on this
// when it copies addresses straight into the header.
constexpr uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return uint32_t{a} | uint32_t{b} << 8 | uint32_t{c} << 16 | uint32_t{d} << 24;
}
// Swaps the two bytes: 80 is 0x0050 and becomes 0x5000. The shifts are done in int, so the cast is
// what cuts off the bits above 16.
constexpr uint16_t Port(uint16_t p) {
    return static_cast<uint16_t>(p >> 8 | p << 8);
}

constexpr uint32_t kLocal = Ip(10, 0, 0, 2);
constexpr uint32_t kRemote = Ip(10, 0, 0, 9);
constexpr uint8_t SYN = kTcpSyn, ACK = kTcpAck, FIN = kTcpFin, RST = kTcpRst;

// The defaults describe a TCP segment coming in from kRemote:40000 to kLocal:80, so a case names
// only what differs. Designated initializers must follow the order of declaration, so moving a
// field breaks the cases that use it.
struct Pkt {
    uint8_t proto = 6;
    uint32_t src = kRemote, dst = kLocal;
    uint16_t sport = 40000, dport = 80;  // host order
    uint8_t flags = 0;
    size_t transport_len = 20;  // bytes after the IP header
    uint16_t frag = 0;          // flags and offset word, host order
    uint8_t icmp_type = 0, icmp_code = 0;
};

// The checksums and the TCP data offset stay zero, so these packets suit only checks that do not
// look at them.
std::vector<uint8_t> IpPacket(const Pkt& p) {
    std::vector<uint8_t> v(20 + p.transport_len, 0);
    // Version 4 and a header of 5 four-byte words, which is why the transport bytes start at 20.
    v[0] = 0x45;
    v[2] = static_cast<uint8_t>(v.size() >> 8);
    v[3] = static_cast<uint8_t>(v.size());
    v[6] = static_cast<uint8_t>(p.frag >> 8);
    v[7] = static_cast<uint8_t>(p.frag);
    v[8] = 64;
    v[9] = p.proto;
    std::memcpy(&v[12], &p.src, 4);
    std::memcpy(&v[16], &p.dst, 4);
    uint8_t* t = v.data() + 20;
    // A field is written only if the packet is long enough to hold it. With transport_len = 10 a
    // TCP packet gets its ports, but no flags, as those sit in byte 13.
    if (p.proto == 1 && p.transport_len >= 2) {
        t[0] = p.icmp_type;
        t[1] = p.icmp_code;
    } else if ((p.proto == 6 || p.proto == 17) && p.transport_len >= 4) {
        t[0] = static_cast<uint8_t>(p.sport >> 8);
        t[1] = static_cast<uint8_t>(p.sport);
        t[2] = static_cast<uint8_t>(p.dport >> 8);
        t[3] = static_cast<uint8_t>(p.dport);
        if (p.proto == 6 && p.transport_len > 13)
            t[13] = p.flags;
    }
    return v;
}

std::vector<uint8_t> Frame(const std::vector<uint8_t>& ip, bool broadcast_mac,
                           uint16_t ether_type = 0x0800) {
    // The filler also forms the MAC addresses. The group bit of 0x22 is clear, so the destination
    // is a unicast address unless broadcast_mac overwrites it.
    std::vector<uint8_t> f(14 + ip.size(), 0x22);
    if (broadcast_mac)
        std::memset(f.data(), 0xFF, 6);
    f[12] = static_cast<uint8_t>(ether_type >> 8);
    f[13] = static_cast<uint8_t>(ether_type);
    // An empty vector may have a null data pointer, which memcpy must not get even for zero bytes.
    if (!ip.empty())
        std::memcpy(f.data() + 14, ip.data(), ip.size());
    return f;
}

class PacketCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(state.InitializeCore(), STATUS_SUCCESS);
        // Each owner is placed in the state before Create is called. If an ASSERT below fails,
        // TearDown still runs and the deleter calls Destroy before delete.
        state.tables.listens = TableOwner<ListenTable>(new ListenTable, [](ListenTable* t) {
            t->Destroy();
            delete t;
        });
        state.tables.connections =
            TableOwner<ConnectionTable>(new ConnectionTable, [](ConnectionTable* t) {
                t->Destroy();
                delete t;
            });
        ASSERT_EQ(state.tables.listens->Create(), STATUS_SUCCESS);
        ASSERT_EQ(state.tables.connections->Create(), STATUS_SUCCESS);
    }
    void TearDown() override {
        // Assigning empty tables runs the deleters, so both tables are gone before the core is
        // released.
        state.tables = DriverTables{};
        state.ReleaseCore();
    }

    // Ports are given in host order and swapped here. A failed ASSERT leaves only this helper; the
    // test itself goes on with the failure recorded.
    void Listen(uint32_t addr, uint16_t port, uint32_t proto) {
        ASSERT_NE(state.tables.listens->Insert(proto, addr, Port(port), 1, nullptr), nullptr);
    }
    void Connection(uint32_t st, uint32_t la, uint16_t lp, uint32_t ra, uint16_t rp) {
        ASSERT_NE(state.tables.connections->Insert(st, la, Port(lp), ra, Port(rp), 1, nullptr),
                  nullptr);
    }
    // Empties the queue into a buffer and walks it by each record's own size, which may be larger
    // than the fixed part copied here. The memcpy is needed because a record may start at an
    // unaligned offset.
    std::vector<flt_event> Drain() {
        std::vector<uint8_t> buf(65536);
        uint32_t n = state.queue.DrainEvents(buf);
        std::vector<flt_event> out;
        for (uint32_t off = 0; off < n;) {
            flt_event e;
            std::memcpy(&e, buf.data() + off, sizeof e);
            out.push_back(e);
            off += e.size;
        }
        return out;
    }

    DriverState state;
};

// The flags must match as a set for the given state and direction: in state 4, direction 0, SYN
// with ACK fits, but the same pair with FIN added does not. Direction matters too: in state 1, SYN
// with ACK fits for 0 and not for 1.
TEST(TcpFlagTable, PairsPerStateAndDirection) {
    struct Case {
        uint32_t state;
        int dir;
        uint8_t flags;
        bool fits;
    } cases[] = {
        {0, 0, ACK, false},
        {1, 0, SYN | ACK, true},
        {1, 0, ACK, false},
        {1, 1, SYN, true},
        {1, 1, SYN | ACK, false},
        {1, 1, ACK, true},
        {2, 1, SYN | ACK, true},
        {2, 0, FIN | ACK, true},
        {3, 0, SYN | ACK, false},
        {4, 0, SYN | ACK, true},
        {4, 0, SYN | ACK | FIN, false},
        {6, 1, FIN, false},
        {7, 0, ACK, false},
        {8, 0, ACK, false},
        {8, 1, ACK, true},
        {10, 0, ACK | SYN, true},
        {10, 0, FIN, true},
        {10, 1, RST, true},
        {10, 1, FIN, false},
        {11, 0, ACK, false},
    };
    // The flags are cast to int because a uint8_t would be printed as a character.
    for (const Case& c : cases)
        EXPECT_EQ(TcpFlagsFit(c.state, c.dir, c.flags), c.fits)
            << "state " << c.state << " dir " << c.dir << " flags " << int(c.flags);
}

// The entries made here stay for all cases, so a new entry can silence the record another case
// expects.
TEST_F(PacketCheck, IpPathCases) {
    Listen(0, 80, 6);
    Listen(Ip(10, 0, 0, 2), 137, 17);
    Listen(Ip(192, 168, 1, 5), 138, 17);
    Connection(kTcpEstablishedOut, kLocal, 50000, kRemote, 443);
    // The local address 0 stands for any address: the case that sends to kLocal:8080 from port
    // 40001 finds this entry.
    Connection(kTcpEstablishedIn, 0, 8080, kRemote, 40001);
    struct Case {
        const char* name;
        Pkt pkt;
        bool outgoing;
        PfForwardAction verdict;
        bool logged;
    } cases[] = {
        {"syn to a listener", {.flags = SYN}, false, PF_FORWARD, false},
        {"syn to no listener", {.dport = 81, .flags = SYN}, false, PF_FORWARD, true},
        {"tcp 10 bytes", {.flags = SYN, .transport_len = 10}, false, PF_DROP, false},
        {"udp 7 bytes", {.proto = 17, .transport_len = 7}, false, PF_DROP, false},
        {"icmp 3 bytes", {.proto = 1, .transport_len = 3}, false, PF_DROP, false},
        {"established ack out",
         {.src = kLocal, .dst = kRemote, .sport = 50000, .dport = 443, .flags = ACK},
         true,
         PF_FORWARD,
         false},
        {"established syn out",
         {.src = kLocal, .dst = kRemote, .sport = 50000, .dport = 443, .flags = SYN},
         true,
         PF_FORWARD,
         true},
        {"syn+ack in to established(out)",
         {.sport = 443, .dport = 50000, .flags = SYN | ACK},
         false,
         PF_FORWARD,
         false},
        {"any-address entry",
         {.sport = 40001, .dport = 8080, .flags = ACK},
         false,
         PF_FORWARD,
         false},
        {"rst in, connection known",
         {.sport = 443, .dport = 50000, .flags = RST},
         false,
         PF_FORWARD,
         false},
        {"rst in, nothing known",
         {.sport = 444, .dport = 50000, .flags = RST},
         false,
         PF_FORWARD,
         true},
        {"rst out from a listener",
         {.src = kLocal, .dst = kRemote, .sport = 80, .dport = 40000, .flags = RST},
         true,
         PF_FORWARD,
         false},
        {"udp to bound port",
         {.proto = 17, .dport = 137, .transport_len = 8},
         false,
         PF_FORWARD,
         false},
        {"udp directed broadcast to bound port",
         {.proto = 17, .dst = Ip(192, 168, 1, 255), .dport = 138, .transport_len = 8},
         false,
         PF_FORWARD,
         false},
        {"udp directed broadcast to other net",
         {.proto = 17, .dst = Ip(192, 168, 2, 255), .dport = 138, .transport_len = 8},
         false,
         PF_FORWARD,
         true},
        {"udp to unbound port",
         {.proto = 17, .dport = 138, .transport_len = 8},
         false,
         PF_FORWARD,
         true},
        {"udp out from bound port",
         {.proto = 17, .src = kLocal, .dst = kRemote, .sport = 137, .transport_len = 8},
         true,
         PF_FORWARD,
         false},
        {"icmp in", {.proto = 1, .transport_len = 8, .icmp_type = 8}, false, PF_FORWARD, true},
        {"icmp out", {.proto = 1, .transport_len = 8, .icmp_type = 0}, true, PF_FORWARD, true},
        {"other protocol", {.proto = 47, .transport_len = 0}, false, PF_FORWARD, true},
        {"to loopback",
         {.dst = Ip(127, 0, 0, 1), .dport = 81, .flags = SYN},
         false,
         PF_FORWARD,
         false},
        {"later fragment",
         {.dport = 81, .transport_len = 4, .frag = 0x0010},
         false,
         PF_FORWARD,
         false},
        {"later fragment, don't fragment",
         {.dport = 81, .transport_len = 4, .frag = 0x4010},
         false,
         PF_DROP,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> ip = IpPacket(c.pkt);
        EXPECT_EQ(CheckIpPacket(state, ip, c.outgoing), c.verdict);
        std::vector<flt_event> records = Drain();
        // An ASSERT, since records[0] is read below; a wrong count ends the whole test.
        ASSERT_EQ(records.size(), c.logged ? 1u : 0u);
        if (!c.logged)
            continue;
        const flt_event& e = records[0];
        // The unary plus passes a promoted copy, so the macro holds no reference into the record
        // and a byte-sized field prints as a number.
        EXPECT_EQ(+e.type, kEventPacket);
        // Every logged case here is a forwarded packet. The cases dropped on this path leave no
        // record, unlike those in LinkPathCases.
        EXPECT_EQ(+e.decision, kDecisionPassed);
        EXPECT_EQ(+e.pid, -1);
        EXPECT_EQ(+e.direction, c.outgoing ? 1 : 0);
        EXPECT_EQ(+e.protocol, c.pkt.proto);
        EXPECT_EQ(+e.broadcast, 1u);
        EXPECT_EQ(+e.src.addr, c.pkt.src);
        EXPECT_EQ(+e.dst.addr, c.pkt.dst);
        EXPECT_EQ(+e.addr_len, 16u);
        // The count covers the whole IP packet: a SYN with the default 20 transport bytes gives
        // 40.
        EXPECT_EQ(c.outgoing ? +e.bytes_out : e.bytes_in, ip.size());
        if (c.pkt.proto == 6) {
            EXPECT_EQ(+e.src.port, Port(c.pkt.sport));
            EXPECT_EQ(+e.tcp_flags, c.pkt.flags);
        }
        if (c.pkt.proto == 1) {
            EXPECT_EQ(+e.icmp_type, c.pkt.icmp_type);
        }
    }
}

// A lone FIN does not fit the connection's state, yet the packet is forwarded; the misfit shows
// only in the record, which carries the state from the table.
TEST_F(PacketCheck, UnfitSegmentCarriesTheStateFound) {
    Connection(kTcpFinWait2, kLocal, 50000, kRemote, 443);
    Pkt p{.src = kLocal, .dst = kRemote, .sport = 50000, .dport = 443, .flags = FIN};
    EXPECT_EQ(CheckIpPacket(state, IpPacket(p), true), PF_FORWARD);
    auto records = Drain();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(+records[0].tcp_state, kTcpFinWait2);
}

// Three ways to fail the header check: 19 bytes where 20 are the minimum, a stated length of 4
// words (16 bytes), and one of 15 words (60 bytes) in a packet of 40. None leaves a record.
TEST_F(PacketCheck, ShortHeadersAreDroppedOnTheIpPath) {
    std::vector<uint8_t> ip = IpPacket({.flags = SYN});
    EXPECT_EQ(FilterHookCheck(state, std::span(ip).first(19), {}, 1, 0), PF_DROP);
    ip[0] = 0x44;  // header length 16
    EXPECT_EQ(CheckIpPacket(state, ip, false), PF_DROP);
    ip[0] = 0x4F;  // header length 60, longer than the packet
    EXPECT_EQ(CheckIpPacket(state, std::span(ip).first(40), false), PF_DROP);
    EXPECT_TRUE(Drain().empty());
}

// Owns the bytes and the buffer descriptors that point into them. A copy would keep pointers into
// the source's vectors, so a chain is used where it was built.
struct Chain {
    std::vector<std::vector<uint8_t>> parts;
    std::vector<kern::NdisBuffer> buffers;
    kern::NdisPacket packet;

    explicit Chain(std::vector<std::vector<uint8_t>> p) : parts(std::move(p)) {
        // Sized once before any address is taken; growing the vector later would break the next
        // links and the packet's head.
        buffers.resize(parts.size());
        for (size_t i = 0; i < parts.size(); ++i) {
            buffers[i].data = parts[i].data();
            buffers[i].length = static_cast<uint32_t>(parts[i].size());
            // Only 96 bytes remain in a 4096-byte page from here, so even a short buffer crosses
            // into a second page in PacketCountsAreComputedOnce.
            buffers[i].page_offset = 4000;
            buffers[i].next = i + 1 < parts.size() ? &buffers[i + 1] : nullptr;
        }
        packet.head = buffers.empty() ? nullptr : &buffers[0];
    }
};

TEST_F(PacketCheck, LinkPathCases) {
    Listen(0, 137, 17);
    // Cuts are ascending offsets from the start of the frame, not lengths. For the 54-byte SYN
    // frame, {14, 34} gives parts of 14, 20 and 20 bytes, and {14, 30} leaves only 16 bytes of the
    // IP header in the second.
    auto split = [](const std::vector<uint8_t>& f, std::vector<size_t> cuts) {
        std::vector<std::vector<uint8_t>> parts;
        size_t at = 0;
        for (size_t c : cuts) {
            parts.emplace_back(f.begin() + at, f.begin() + c);
            at = c;
        }
        parts.emplace_back(f.begin() + at, f.end());
        return parts;
    };
    std::vector<uint8_t> syn = Frame(IpPacket({.dport = 81, .flags = SYN}), false);
    std::vector<uint8_t> short_tcp =
        Frame(IpPacket({.dport = 81, .flags = SYN, .transport_len = 10}), false);
    std::vector<uint8_t> bcast_bound =
        Frame(IpPacket({.proto = 17, .dst = 0xFFFFFFFF, .dport = 137, .transport_len = 8}), true);
    std::vector<uint8_t> bcast_unbound =
        Frame(IpPacket({.proto = 17, .dst = 0xFFFFFFFF, .dport = 999, .transport_len = 8}), true);
    // Differs from bcast_unbound only in the destination MAC. That alone decides: the broadcast
    // MAC leaves no record, the unicast one is logged.
    std::vector<uint8_t> unicast_unbound =
        Frame(IpPacket({.proto = 17, .dst = 0xFFFFFFFF, .dport = 999, .transport_len = 8}), false);
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> parts;
        bool passes;
        int decision;  // -1: no record
    } cases[] = {
        {"syn to no listener", {syn}, true, kDecisionPassed},
        {"split after ethernet and ip", split(syn, {14, 34}), true, kDecisionPassed},
        {"empty buffers between",
         {std::vector<uint8_t>(syn.begin(), syn.begin() + 14),
          {},
          std::vector<uint8_t>(syn.begin() + 14, syn.end())},
         true,
         kDecisionPassed},
        {"13 bytes", {std::vector<uint8_t>(13, 0)}, false, kDecisionTooShort},
        {"first buffer below 14", split(syn, {10}), false, kDecisionTooShort},
        {"tcp 10 bytes", {short_tcp}, false, kDecisionTooShort},
        {"ip header cut", split(syn, {14, 30}), false, kDecisionTooShort},
        {"only an ethernet header",
         {std::vector<uint8_t>(syn.begin(), syn.begin() + 14)},
         false,
         kDecisionTooShort},
        {"not ipv4", {Frame(IpPacket({}), false, 0x86DD)}, true, -1},
        {"broadcast to a bound port", {bcast_bound}, true, -1},
        {"broadcast mac to 255.255.255.255", {bcast_unbound}, true, -1},
        {"unicast mac to 255.255.255.255", {unicast_unbound}, true, kDecisionPassed},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Chain chain(c.parts);
        EXPECT_EQ(CheckFrame(state, false, chain.packet), c.passes);
        // Holds for the refused frames as well, so the counts must be filled in before a short
        // frame is turned away.
        EXPECT_TRUE(chain.packet.counts_valid);
        auto records = Drain();
        ASSERT_EQ(records.size(), c.decision < 0 ? 0u : 1u);
        if (c.decision >= 0) {
            EXPECT_EQ(+records[0].decision, static_cast<uint32_t>(c.decision));
            EXPECT_EQ(+records[0].pid, -1);
            EXPECT_EQ(+records[0].direction, 0);
        }
    }
}

TEST_F(PacketCheck, PacketCountsAreComputedOnce) {
    Chain chain({std::vector<uint8_t>(200, 0), {}, std::vector<uint8_t>(5000, 0)});
    kern::QueryPacketCounts(chain.packet);
    EXPECT_EQ(chain.packet.total_length, 5200u);
    EXPECT_EQ(chain.packet.buffer_count, 3u);
    // (4000 + 200 + 4095) / 4096 = 2, empty = 1, (4000 + 5000 + 4095) / 4096 = 3
    EXPECT_EQ(chain.packet.physical_count, 6u);
    // A deliberately wrong total: if the second query counted again, it would restore 5200.
    chain.packet.total_length = 1;
    kern::QueryPacketCounts(chain.packet);
    EXPECT_EQ(chain.packet.total_length, 1u);
}

// Returns a sum of what it was given, so the caller's result shows that the direction and pass2
// arrived: 1 and 40 give 41.
int Forwarded(int outgoing, void*, kern::NdisPacket*, kern::NdisHandlerTable*, void* pass2) {
    return outgoing + static_cast<int>(reinterpret_cast<uintptr_t>(pass2));
}

TEST_F(PacketCheck, LinkCallbackForwardsThroughTheDirectionsTable) {
    kern::NdisHandlerTable out{&Forwarded}, in{&Forwarded};
    kern::NdisHandlerBlock block{&out, &in};
    Chain good({Frame(IpPacket({.dport = 81, .flags = SYN}), false)});
    EXPECT_EQ(LinkPacketCallback(state, 1, nullptr, &good.packet, &block,
                                 reinterpret_cast<void*>(uintptr_t{40})),
              41);
    // Ten bytes cannot hold an Ethernet header. Had the frame been forwarded, the result would be
    // 0 + 40, so 0 shows that the handler was not called.
    Chain bad({std::vector<uint8_t>(10, 0)});
    EXPECT_EQ(LinkPacketCallback(state, 0, nullptr, &bad.packet, &block,
                                 reinterpret_cast<void*>(uintptr_t{40})),
              0);
    // One record for each frame: the forwarded SYN matches no listener, and the refused frame is
    // logged as well.
    EXPECT_EQ(Drain().size(), 2u);
}

}  // namespace
}  // namespace cv::drv
