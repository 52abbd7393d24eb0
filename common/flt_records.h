// Records shared by the driver and user mode. Packed, little-endian integers;
// addresses, masks and ports in network order exactly as stored.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

// Records are copied as raw bytes with no conversion, so a big-endian build would misread every
// integer.
static_assert(std::endian::native == std::endian::little, "records are little-endian");

namespace cv {

#pragma pack(push, 1)

// Rule record: produced by the parser, matched by the driver.
struct flt_rule {
    uint32_t chain;  // chain index; the driver reuses it as its list link
    uint32_t action;
    // Signed, as is direction, because -1 stands for any.
    int32_t protocol;
    int32_t direction;
    uint32_t from_addr;
    uint32_t from_mask;
    // Both ends are in network order, so a range test has to convert them first: read directly on
    // this host, port 80 is 20480 and port 256 is 1, which reverses their order.
    uint16_t from_port_lo;
    uint16_t from_port_hi;
    uint32_t to_addr;
    uint32_t to_mask;
    uint16_t to_port_lo;
    uint16_t to_port_hi;
    uint32_t log;
    // 16 bytes hold 128 bits, one for each of kMaxUsers entries: entry 10 is bit 2 of users[1].
    uint8_t users[16];  // bit i = user-list entry i, least significant bit first
    char name[32];      // not necessarily NUL-terminated
};

// Endpoint as carried in event records: a sockaddr_in image.
struct flt_addr {
    uint16_t family;  // 2
    uint16_t port;    // network order
    uint32_t addr;    // network order
    // Fills the record up to the 16 bytes of a sockaddr_in.
    uint8_t zero[8];
};

// The three single bytes at 72 to 74 put tcp_state at offset 75, so it and the integers after it
// are unaligned. Copy such fields out instead of taking pointers to them.
struct flt_event {
    // Because of the tail, sizeof(flt_event) is not the distance from one drained record to the
    // next.
    uint32_t size;  // 135 in the driver; record length with its tail when drained
    uint32_t type;
    uint32_t status;
    uint32_t decision;
    int32_t direction;
    uint32_t protocol;
    int32_t pid;
    uint32_t sid_len;
    flt_addr src;
    flt_addr dst;
    uint32_t addr_len;
    uint32_t broadcast;
    uint8_t tcp_flags;
    uint8_t icmp_type;
    uint8_t icmp_code;
    uint32_t tcp_state;
    uint32_t lost;
    uint32_t bytes_in;
    uint32_t bytes_out;
    char rule_name[32];
    uint32_t name_present;
    uint32_t sid_present;
    uint32_t chain;
};

struct flt_request {
    uint32_t id;
    // May be filled to the last byte, so readers have to bound the length.
    char name[256];
    flt_event event;
};

// Only the value 2 denies, so a zero-filled answer lets the connection through. Set the field
// explicitly.
struct flt_answer {
    uint32_t id;
    uint32_t answer;  // 2 = deny, anything else = allow
};

// Packing puts pid at offset 10, right after the 2-byte port, for 14 bytes in all; natural
// alignment would make it 16.
struct listen_nfo {
    uint32_t protocol;
    uint32_t addr;
    uint16_t port;
    uint32_t pid;
};

// 28 bytes when packed, against 32 with natural alignment, because a 4-byte field follows each
// 2-byte port directly.
struct tcp_nfo {
    uint32_t state;
    uint32_t local_addr;
    uint16_t local_port;
    uint32_t remote_addr;
    uint16_t remote_port;
    uint32_t pid;
    uint32_t bytes_in;
    uint32_t bytes_out;
};

// An IPv6 rule, beside flt_rule: the IPv6 meaning of a rule line, with
// 128-bit addresses and masks. A line yields one flt_rule when both its
// endpoints have an IPv4 meaning and one flt_rule6 per pair of IPv6 ones.
struct flt_rule6 {
    uint32_t chain;  // chain index; the driver reuses it as its list link
    uint32_t action;
    int32_t protocol;
    int32_t direction;
    uint8_t from_addr[16];
    uint8_t from_mask[16];
    uint16_t from_port_lo;
    uint16_t from_port_hi;
    uint8_t to_addr[16];
    uint8_t to_mask[16];
    uint16_t to_port_lo;
    uint16_t to_port_hi;
    uint32_t log;
    uint8_t users[16];
    char name[32];
};

// IPv6 endpoint as carried in IPv6 event records: a sockaddr_in6 image.
struct flt_addr6 {
    uint16_t family;  // 10
    uint16_t port;    // network order
    uint32_t flowinfo;
    uint8_t addr[16];  // network order
    uint32_t scope_id;
};

// An IPv6 event record, beside flt_event: the same fields, IPv6 endpoints.
struct flt_event6 {
    uint32_t size;  // 159 in the driver
    uint32_t type;
    uint32_t status;
    uint32_t decision;
    int32_t direction;
    uint32_t protocol;
    int32_t pid;
    uint32_t sid_len;
    flt_addr6 src;
    flt_addr6 dst;
    uint32_t addr_len;  // 28
    uint32_t broadcast;
    uint8_t tcp_flags;
    uint8_t icmp_type;
    uint8_t icmp_code;
    uint32_t tcp_state;
    uint32_t lost;
    uint32_t bytes_in;
    uint32_t bytes_out;
    char rule_name[32];
    uint32_t name_present;
    uint32_t sid_present;
    uint32_t chain;
};

// These totals are 64 bits wide, unlike the 32-bit byte counts of the event and connection
// records.
struct flt_counters {
    uint64_t bytes_in;
    uint64_t bytes_out;
    uint64_t counted_in;
    uint64_t counted_out;
};

#pragma pack(pop)

// These checks pin the layout that driver and user mode share. A failing one means the record
// format has changed, and both sides have to be rebuilt together.
static_assert(sizeof(flt_rule) == 92);
static_assert(offsetof(flt_rule, chain) == 0);
static_assert(offsetof(flt_rule, action) == 4);
static_assert(offsetof(flt_rule, protocol) == 8);
static_assert(offsetof(flt_rule, direction) == 12);
static_assert(offsetof(flt_rule, from_addr) == 16);
static_assert(offsetof(flt_rule, from_mask) == 20);
static_assert(offsetof(flt_rule, from_port_lo) == 24);
static_assert(offsetof(flt_rule, from_port_hi) == 26);
static_assert(offsetof(flt_rule, to_addr) == 28);
static_assert(offsetof(flt_rule, to_mask) == 32);
static_assert(offsetof(flt_rule, to_port_lo) == 36);
static_assert(offsetof(flt_rule, to_port_hi) == 38);
static_assert(offsetof(flt_rule, log) == 40);
static_assert(offsetof(flt_rule, users) == 44);
static_assert(offsetof(flt_rule, name) == 60);

static_assert(sizeof(flt_addr) == 16);
static_assert(offsetof(flt_addr, port) == 2);
static_assert(offsetof(flt_addr, addr) == 4);

// The last field starts at 131 and takes 4 bytes, which gives the 135 that the driver puts in
// size.
static_assert(sizeof(flt_event) == 135);
static_assert(offsetof(flt_event, size) == 0);
static_assert(offsetof(flt_event, type) == 4);
static_assert(offsetof(flt_event, status) == 8);
static_assert(offsetof(flt_event, decision) == 12);
static_assert(offsetof(flt_event, direction) == 16);
static_assert(offsetof(flt_event, protocol) == 20);
static_assert(offsetof(flt_event, pid) == 24);
static_assert(offsetof(flt_event, sid_len) == 28);
static_assert(offsetof(flt_event, src) == 32);
static_assert(offsetof(flt_event, dst) == 48);
static_assert(offsetof(flt_event, addr_len) == 64);
static_assert(offsetof(flt_event, broadcast) == 68);
static_assert(offsetof(flt_event, tcp_flags) == 72);
static_assert(offsetof(flt_event, icmp_type) == 73);
static_assert(offsetof(flt_event, icmp_code) == 74);
static_assert(offsetof(flt_event, tcp_state) == 75);
static_assert(offsetof(flt_event, lost) == 79);
static_assert(offsetof(flt_event, bytes_in) == 83);
static_assert(offsetof(flt_event, bytes_out) == 87);
static_assert(offsetof(flt_event, rule_name) == 91);
static_assert(offsetof(flt_event, name_present) == 123);
static_assert(offsetof(flt_event, sid_present) == 127);
static_assert(offsetof(flt_event, chain) == 131);

// 4 bytes of id, 256 of name and 135 of event.
static_assert(sizeof(flt_request) == 395);
static_assert(offsetof(flt_request, name) == 4);
static_assert(offsetof(flt_request, event) == 260);

static_assert(sizeof(flt_answer) == 8);
static_assert(offsetof(flt_answer, answer) == 4);

static_assert(sizeof(listen_nfo) == 14);
static_assert(offsetof(listen_nfo, addr) == 4);
static_assert(offsetof(listen_nfo, port) == 8);
static_assert(offsetof(listen_nfo, pid) == 10);

static_assert(sizeof(tcp_nfo) == 28);
static_assert(offsetof(tcp_nfo, local_addr) == 4);
static_assert(offsetof(tcp_nfo, local_port) == 8);
static_assert(offsetof(tcp_nfo, remote_addr) == 10);
static_assert(offsetof(tcp_nfo, remote_port) == 14);
static_assert(offsetof(tcp_nfo, pid) == 16);
static_assert(offsetof(tcp_nfo, bytes_in) == 20);
static_assert(offsetof(tcp_nfo, bytes_out) == 24);

static_assert(sizeof(flt_rule6) == 140);
static_assert(offsetof(flt_rule6, action) == 4);
static_assert(offsetof(flt_rule6, protocol) == 8);
static_assert(offsetof(flt_rule6, direction) == 12);
static_assert(offsetof(flt_rule6, from_addr) == 16);
static_assert(offsetof(flt_rule6, from_mask) == 32);
static_assert(offsetof(flt_rule6, from_port_lo) == 48);
static_assert(offsetof(flt_rule6, from_port_hi) == 50);
static_assert(offsetof(flt_rule6, to_addr) == 52);
static_assert(offsetof(flt_rule6, to_mask) == 68);
static_assert(offsetof(flt_rule6, to_port_lo) == 84);
static_assert(offsetof(flt_rule6, to_port_hi) == 86);
static_assert(offsetof(flt_rule6, log) == 88);
static_assert(offsetof(flt_rule6, users) == 92);
static_assert(offsetof(flt_rule6, name) == 108);

static_assert(sizeof(flt_addr6) == 28);
static_assert(offsetof(flt_addr6, port) == 2);
static_assert(offsetof(flt_addr6, flowinfo) == 4);
static_assert(offsetof(flt_addr6, addr) == 8);
static_assert(offsetof(flt_addr6, scope_id) == 24);

static_assert(sizeof(flt_event6) == 159);
static_assert(offsetof(flt_event6, sid_len) == 28);
static_assert(offsetof(flt_event6, src) == 32);
static_assert(offsetof(flt_event6, dst) == 60);
static_assert(offsetof(flt_event6, addr_len) == 88);
static_assert(offsetof(flt_event6, broadcast) == 92);
static_assert(offsetof(flt_event6, tcp_flags) == 96);
static_assert(offsetof(flt_event6, tcp_state) == 99);
static_assert(offsetof(flt_event6, lost) == 103);
static_assert(offsetof(flt_event6, bytes_in) == 107);
static_assert(offsetof(flt_event6, bytes_out) == 111);
static_assert(offsetof(flt_event6, rule_name) == 115);
static_assert(offsetof(flt_event6, name_present) == 147);
static_assert(offsetof(flt_event6, sid_present) == 151);
static_assert(offsetof(flt_event6, chain) == 155);

static_assert(sizeof(flt_counters) == 32);
static_assert(offsetof(flt_counters, bytes_out) == 8);
static_assert(offsetof(flt_counters, counted_in) == 16);
static_assert(offsetof(flt_counters, counted_out) == 24);

// Rule field values.
inline constexpr uint32_t kActionAllow = 1;
// The same number as kAnswerDeny and kDecisionDenied; keep the three equal.
inline constexpr uint32_t kActionDeny = 2;
inline constexpr int32_t kProtoTcp = 6;
inline constexpr int32_t kProtoUdp = 17;
// Zero is a value of its own and not "any", so a zero-filled rule does not cover all protocols.
inline constexpr int32_t kProtoIp = 0;
inline constexpr int32_t kProtoAny = -1;
// Zero is a real direction too; a rule for both has to say kDirAny.
inline constexpr int32_t kDirIn = 0;
inline constexpr int32_t kDirOut = 1;
inline constexpr int32_t kDirAny = -1;
inline constexpr uint32_t kLogNone = 0;
inline constexpr uint32_t kLogOn = 1;
inline constexpr uint32_t kLogCount = 2;

inline constexpr int kChainCount = 128;
// Tied to the size of flt_rule::users, 16 * 8 bits: raising it means widening that array and so
// changing the record.
inline constexpr int kMaxUsers = 128;

// Event record types.
enum flt_event_type : uint32_t {
    kEventPacket = 0,  // packet record or closed-connection summary
    kEventConnect = 1,
    kEventDatagram = 2,
    kEventNameRequest = 3,
    kEventFailed = 4,
    kEventListenStart = 5,
    kEventListenStop = 6,
    kEventConnectAborted = 7,
    kEventConnectRefused = 8,
    kEventConnectTimedOut = 9,
    kEventUnreachable = 10,
    // The driver's own: lost = records it dropped since its last such
    // record, status = seconds since the first of them; pid -1.
    kEventRecordsLost = 11,
};

// Event record decisions.
enum flt_decision : uint32_t {
    // Values 1 and 2 agree with kActionAllow and kActionDeny; those from 3 on have no matching
    // rule action.
    kDecisionNone = 0,
    kDecisionAllowed = 1,
    kDecisionDenied = 2,
    kDecisionPassed = 3,    // packet fitting no known listener or connection
    kDecisionTooShort = 4,  // packet too short to parse, dropped
    kDecisionSummary = 5,   // closed-connection summary
};

inline constexpr uint32_t kAnswerDeny = 2;
inline constexpr uint32_t kNotCounted = 0xFFFFFFFFu;

}  // namespace cv
