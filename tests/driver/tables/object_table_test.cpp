/*
 * Tests the records kept per object key and how they steer the connection and listen tables. A
 * record is registered, gets its ends, and may then own a connection or listen entry; when the
 * object goes, a connection entry is closed and may leave a summary event, while a listen entry is
 * taken off. The tests check both sides, the record through FindObject and the entry by lookup or
 * count. The last tests cover the map from an address object and a context to a connection.
 */
#include "driver/tables/object_table.h"

#include <gtest/gtest.h>

#include "common/tcp_states.h"
#include "driver/kernel/pool.h"
#include "tests/driver/socket_tables_fixture.h"

namespace cv::drv::test {
namespace {

class ObjectTableTest : public SocketTablesFixture {};

const kern::TransportAddress kLocal = Addr(Ip(10, 0, 0, 2), 40000);
const kern::TransportAddress kRemote = Addr(Ip(10, 0, 0, 9), 80);

TEST_F(ObjectTableTest, RegisterRecordsCreatorKindAndSlots) {
    int tag = 0;
    {
        // This caller identity is in force only during the registration, so the checks below pass
        // only if the record took its own copy of the process id and token.
        kern::ScopedCallerIdentity id({42, 43, Token(42)});
        ASSERT_EQ(objects().RegisterObject(nullptr, 0x1000, kObjectConnection, kProtoTcp, &tag),
                  STATUS_SUCCESS);
    }
    LockedObject r = objects().FindObject(0x1000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->pid, 42u);
    EXPECT_EQ(std::vector<uint8_t>(r->owner.bytes().begin(), r->owner.bytes().end()), Token(42));
    EXPECT_EQ(r->kind, kObjectConnection);
    EXPECT_EQ(r->protocol, uint32_t{kProtoTcp});
    EXPECT_EQ(r->context, &tag);
    for (const EventSlot& slot : r->slots)
        EXPECT_EQ(slot.key, 0x1000u);
}

TEST_F(ObjectTableTest, KeyZeroIsRefused) {
    // Zero is no usable key, since LookupContext answers 0 for a pair it does not know. The status
    // names the second argument, which is the key.
    EXPECT_EQ(Register(0, kObjectAddress, kProtoUdp), STATUS_INVALID_PARAMETER_2);
    EXPECT_EQ(objects().size(), 0u);
}

TEST_F(ObjectTableTest, RegisteringAKnownKeyResetsItsRecord) {
    ASSERT_EQ(Connection(0x2000, kLocal, kRemote, kTcpEstablishedOut), STATUS_SUCCESS);
    {
        LockedObject r = objects().FindObject(0x2000);
        r->bytes_in = 5;
        r->slots[3].callback = [](void*, kern::TdiEventArgs&) { return STATUS_SUCCESS; };
    }
    // Same key, new kind and owner: the record is started afresh rather than added twice, so
    // totals, callbacks and ends of the old connection must not carry over.
    ASSERT_EQ(Register(0x2000, kObjectAddress, kProtoUdp, 9), STATUS_SUCCESS);
    EXPECT_EQ(objects().size(), 1u);
    LockedObject r = objects().FindObject(0x2000);
    EXPECT_EQ(r->pid, 9u);
    EXPECT_EQ(r->kind, kObjectAddress);
    EXPECT_EQ(r->bytes_in, 0u);
    EXPECT_EQ(r->slots[3].callback, nullptr);
    EXPECT_EQ(r->slots[3].key, 0x2000u);
    EXPECT_TRUE(r->local.empty());
    EXPECT_EQ(r->connection, nullptr);
    r.Release();
    // The old entry was closed, not lost.
    EXPECT_EQ(connections().closed_count(), 1u);
}

// Registering over a live key must have the new record and its owner copy ready before it touches
// the old one. Otherwise a failure halfway would lose the connection that the key still stands
// for.
TEST_F(ObjectTableTest, AllocationFailuresLeaveTheTablesUnchanged) {
    ASSERT_EQ(Connection(0x3000, kLocal, kRemote, kTcpEstablishedOut), STATUS_SUCCESS);
    const size_t blocks = kern::PoolBlockCount();
    struct Case {
        const char* name;
        uint64_t nth;
    } cases[] = {{"record", 1}, {"owner copy", 2}};
    // With nth at 2 the record is allocated and then the owner copy fails, so the record has to be
    // given back. The block count after the loop would show it if it were not.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kern::ScopedPoolFailure fail;
        fail.FailNth(c.nth);
        EXPECT_EQ(Register(0x3000, kObjectAddress, kProtoUdp), STATUS_INSUFFICIENT_RESOURCES);
        EXPECT_EQ(Register(0x3020, kObjectAddress, kProtoUdp), STATUS_SUCCESS);  // next one works
        EXPECT_EQ(objects().RemoveObject(0x3020), STATUS_SUCCESS);
    }
    EXPECT_EQ(objects().GetStateOf(0x3000), uint32_t{kTcpEstablishedOut});
    EXPECT_EQ(objects().FindObject(0x3000)->pid, 7u);
    EXPECT_EQ(kern::PoolBlockCount(), blocks);

    // A connection entry or a listen entry that cannot be allocated.
    ASSERT_EQ(Register(0x3100, kObjectConnection, kProtoTcp), STATUS_SUCCESS);
    LockedObject r = objects().FindObject(0x3100);
    r->local = kLocal;
    r->remote = Addr(Ip(10, 0, 0, 10), 80);
    kern::ScopedPoolFailure fail;
    fail.FailAll();
    EXPECT_EQ(objects().AddConnection(*r, kTcpSynSent), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(objects().AddListen(*r), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(r->connection, nullptr);
    EXPECT_EQ(r->listen, nullptr);
    r.Release();
    EXPECT_EQ(connections().size(), 1u);
    EXPECT_EQ(listens().size(), 0u);
}

TEST_F(ObjectTableTest, AbsentKeys) {
    EXPECT_FALSE(objects().FindObject(0x4000));
    EXPECT_EQ(objects().RemoveObject(0x4000), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(objects().GetStateOf(0x4000), uint32_t{kTcpUnknown});
    EXPECT_EQ(objects().SetConnectionState(0x4000, kTcpFinWait1), STATUS_OBJECT_NAME_NOT_FOUND);
    ASSERT_EQ(Register(0x4000, kObjectConnection, kProtoTcp), STATUS_SUCCESS);
    // A record without a connection entry gives a different error from a missing record, although
    // GetStateOf answers unknown for both.
    EXPECT_EQ(objects().SetConnectionState(0x4000, kTcpFinWait1), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(objects().GetStateOf(0x4000), uint32_t{kTcpUnknown});
}

TEST_F(ObjectTableTest, KeysSharingABucketStayApart) {
    // (key >> 5) & 0xFFF: these three share bucket 1.
    const uintptr_t keys[] = {0x20, 0x20 + (uintptr_t{0x1000} << 5), 0x3F};
    for (uintptr_t k : keys)
        ASSERT_EQ(Register(k, kObjectAddress, kProtoUdp, uint32_t(k)), 0u);
    EXPECT_EQ(objects().RemoveObject(keys[1]), STATUS_SUCCESS);
    EXPECT_EQ(objects().FindObject(keys[0])->pid, uint32_t(keys[0]));
    EXPECT_EQ(objects().FindObject(keys[2])->pid, uint32_t(keys[2]));
    EXPECT_FALSE(objects().FindObject(keys[1]));
}

TEST_F(ObjectTableTest, AddListenRules) {
    ASSERT_EQ(Register(0x5000, kObjectAddress, kProtoTcp), STATUS_SUCCESS);
    LockedObject r = objects().FindObject(0x5000);
    EXPECT_EQ(objects().AddListen(*r), STATUS_INVALID_PARAMETER);  // local end not known yet
    r->local = Addr(0, 8080);
    EXPECT_EQ(objects().AddListen(*r), STATUS_SUCCESS);
    // A second call is refused rather than listing the port twice, as the record points at one
    // listen entry only.
    EXPECT_EQ(objects().AddListen(*r), STATUS_OBJECT_NAME_EXISTS);
    r.Release();
    EXPECT_EQ(listens().size(), 1u);
    EXPECT_TRUE(listens().FindListen(0, Port(8080), kProtoTcp));
    // Removing the object takes its listen entry along at once; unlike a connection entry, it does
    // not linger.
    EXPECT_EQ(objects().RemoveObject(0x5000), STATUS_SUCCESS);
    EXPECT_FALSE(listens().FindListen(0, Port(8080), kProtoTcp));
}

TEST_F(ObjectTableTest, DatagramPortsAreListedAsSoonAsTheirAddressIsKnown) {
    ASSERT_EQ(Register(0x5100, kObjectAddress, kProtoUdp), STATUS_SUCCESS);
    ASSERT_EQ(Register(0x5200, kObjectAddress, kProtoTcp), STATUS_SUCCESS);
    EXPECT_EQ(objects().SetObjectLocalAddress(0x5100, Addr(Ip(192, 168, 1, 5), 137)), 0u);
    EXPECT_EQ(objects().SetObjectLocalAddress(0x5200, Addr(0, 139)), 0u);
    EXPECT_EQ(objects().SetObjectLocalAddress(0x5300, Addr(0, 1)), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_TRUE(listens().FindListen(Ip(192, 168, 1, 5), Port(137), kProtoUdp));
    EXPECT_FALSE(listens().FindListen(0, Port(139), kProtoTcp));  // only with a connect callback
    EXPECT_EQ(objects().FindObject(0x5200)->local, Addr(0, 139));
}

TEST_F(ObjectTableTest, ASecondConnectionEntryIsRefused) {
    ASSERT_EQ(Connection(0x6000, kLocal, kRemote, kTcpSynSent), STATUS_SUCCESS);
    LockedObject r = objects().FindObject(0x6000);
    // New ends in the record do not make room for a second entry: the refusal depends on the one
    // it already has, which stays filed under its old ends.
    r->remote = Addr(Ip(10, 0, 0, 11), 443);
    EXPECT_EQ(objects().AddConnection(*r, kTcpSynSent), STATUS_OBJECT_NAME_EXISTS);
    r.Release();
    EXPECT_EQ(connections().size(), 1u);
    EXPECT_EQ(
        connections().GetConnectionState(Ip(10, 0, 0, 2), Port(40000), Ip(10, 0, 0, 9), Port(80)),
        uint32_t{kTcpSynSent});
}

TEST_F(ObjectTableTest, ConnectionEntriesNeedIpv4Ends) {
    kern::TransportAddress other;
    // Laid out like an IPv4 address, with a length of 14, then the family, then port 80 high byte
    // first and 1.2.3.4. The family, 23 instead of 2, is what makes it unusable.
    const uint8_t raw[] = {14, 0, 23, 0, 0, 80, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0};  // family 23
    ASSERT_TRUE(kern::TransportAddress::FromBytes(raw, other));
    struct Case {
        const char* name;
        kern::TransportAddress local, remote;
    } cases[] = {
        {"no local", {}, kRemote}, {"no remote", kLocal, {}}, {"other family", kLocal, other}};
    uintptr_t key = 0x6100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Connection(key += 0x20, c.local, c.remote, kTcpSynSent),
                  STATUS_INVALID_PARAMETER);
    }
    EXPECT_EQ(connections().size(), 0u);
}

TEST_F(ObjectTableTest, ClosedSummaryOfACountedTcpConnection) {
    ASSERT_EQ(Connection(0x7000, kLocal, kRemote, kTcpEstablishedOut, /*count=*/true), 0u);
    {
        LockedObject r = objects().FindObject(0x7000);
        r->bytes_in = 1234;
        r->bytes_out = 56;
    }
    ASSERT_EQ(objects().RemoveObject(0x7000), STATUS_SUCCESS);
    std::vector<uint8_t> buf(4096);
    const uint32_t n = state_.queue.DrainEvents(buf);
    // Exactly one event: the fixed part followed by the owner's token, with no name after it. Its
    // size field covers both, so a reader can step from one event to the next.
    ASSERT_EQ(n, sizeof(flt_event) + Token(7).size());
    flt_event e;
    std::memcpy(&e, buf.data(), sizeof e);
    EXPECT_EQ(+e.size, n);
    EXPECT_EQ(+e.type, kEventPacket);
    EXPECT_EQ(+e.decision, kDecisionSummary);
    EXPECT_EQ(+e.direction, -1);
    EXPECT_EQ(+e.pid, -1);
    EXPECT_EQ(+e.protocol, uint32_t{kProtoTcp});
    EXPECT_EQ(+e.src.family, 2);
    EXPECT_EQ(+e.src.addr, Ip(10, 0, 0, 2));
    EXPECT_EQ(+e.src.port, Port(40000));
    EXPECT_EQ(+e.dst.addr, Ip(10, 0, 0, 9));
    EXPECT_EQ(+e.dst.port, Port(80));
    EXPECT_EQ(+e.addr_len, 16u);
    EXPECT_EQ(+e.bytes_in, 1234u);
    EXPECT_EQ(+e.bytes_out, 56u);
    EXPECT_EQ(+e.sid_len, Token(7).size());
    EXPECT_NE(+e.sid_present, 0u);
    EXPECT_EQ(+e.name_present, 0u);
    // The entry lingers, closed.
    EXPECT_EQ(
        connections().GetConnectionState(Ip(10, 0, 0, 2), Port(40000), Ip(10, 0, 0, 9), Port(80)),
        uint32_t{kTcpClosed});
}

TEST_F(ObjectTableTest, WhichEndsLogASummary) {
    // A summary needs two things: the connection was counted, and the way it ended asks for one.
    // Remove and reset do so by themselves, while DropConnection takes it from its second
    // argument.
    struct Case {
        const char* name;
        bool count;
        int action;  // 0 remove, 1 reset, 2 drop with summary, 3 drop without
        size_t summaries;
    } cases[] = {
        {"remove counted", true, 0, 1}, {"remove uncounted", false, 0, 0},
        {"reset counted", true, 1, 1},  {"drop with summary", true, 2, 1},
        {"drop without", true, 3, 0},   {"drop uncounted", false, 2, 0},
    };
    uintptr_t key = 0x8000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        key += 0x20;
        // The low 16 bits of the key serve as the remote port, 0x8020 in the first case, so no two
        // entries share their ends.
        ASSERT_EQ(
            Connection(key, kLocal, Addr(Ip(10, 0, 0, 9), uint16_t(key)), kTcpSynSent, c.count),
            STATUS_SUCCESS);
        switch (c.action) {
            case 0:
                objects().RemoveObject(key);
                break;
            case 1:
                objects().ResetObject(*objects().FindObject(key));
                break;
            case 2:
                objects().DropConnection(key, true);
                break;
            case 3:
                objects().DropConnection(key, false);
                break;
        }
        EXPECT_EQ(Drain().size(), c.summaries);
        // The key no longer leads to a connection, even though the entry itself lingers as closed;
        // all six are counted after the loop.
        EXPECT_EQ(objects().GetStateOf(key), uint32_t{kTcpUnknown});
    }
    EXPECT_EQ(connections().closed_count(), 6u);
}

TEST_F(ObjectTableTest, CountedDatagramObjectsLogNoSummary) {
    ASSERT_EQ(Register(0x9000, kObjectAddress, kProtoUdp), STATUS_SUCCESS);
    {
        LockedObject r = objects().FindObject(0x9000);
        r->local = kLocal;
        r->remote = kRemote;
        // Everything a TCP summary would need is here: both ends, the count flag and a connection
        // entry. The protocol alone holds the summary back.
        r->count = true;
        ASSERT_EQ(objects().AddConnection(*r, kTcpEstablishedOut), STATUS_SUCCESS);
    }
    EXPECT_EQ(objects().RemoveObject(0x9000), STATUS_SUCCESS);
    EXPECT_TRUE(Drain().empty());
}

TEST_F(ObjectTableTest, SummaryWithoutOwnerWhenItsCopyFails) {
    ASSERT_EQ(Connection(0x9100, kLocal, kRemote, kTcpEstablishedOut, true), STATUS_SUCCESS);
    {
        kern::ScopedPoolFailure fail;
        fail.FailNth(1);  // the owner copy
        // A dropped connection leaves its record in place, so the summary needs a copy of the
        // owner. When that cannot be had the event still goes out, without a token, rather than
        // being lost.
        objects().DropConnection(0x9100, true);
    }
    std::vector<flt_event> events = Drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(+events[0].sid_len, 0u);
    EXPECT_EQ(+events[0].sid_present, 0u);
}

TEST_F(ObjectTableTest, RemovedObjectHandsItsOwnerToTheSummary) {
    ASSERT_EQ(Connection(0x9200, kLocal, kRemote, kTcpEstablishedOut, true), STATUS_SUCCESS);
    {
        kern::ScopedPoolFailure fail;
        fail.FailAll();  // nothing to allocate: the record's own copy goes with the summary
        // The record is going away, so its token is handed over instead of copied, and removal
        // works with no memory to be had at all.
        EXPECT_EQ(objects().RemoveObject(0x9200), STATUS_SUCCESS);
    }
    std::vector<flt_event> events = Drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(+events[0].sid_len, Token(7).size());
}

TEST_F(ObjectTableTest, UpdatedLocalEndMovesTheEntry) {
    ASSERT_EQ(Connection(0xA000, Addr(0, 0), kRemote, kTcpEstablishedOut), STATUS_SUCCESS);
    // The table finds entries by their ends, so the entry must be refiled when the local end
    // changes. Left where it was, it would still answer for 0:0 and be missed under its new
    // address.
    EXPECT_EQ(objects().UpdateLocalAddress(0xA000, kLocal), STATUS_SUCCESS);
    EXPECT_EQ(connections().GetConnectionState(0, 0, Ip(10, 0, 0, 9), Port(80)),
              uint32_t{kTcpUnknown});
    EXPECT_EQ(
        connections().GetConnectionState(Ip(10, 0, 0, 2), Port(40000), Ip(10, 0, 0, 9), Port(80)),
        uint32_t{kTcpEstablishedOut});
    EXPECT_EQ(objects().FindObject(0xA000)->local, kLocal);
    EXPECT_EQ(objects().UpdateLocalAddress(0xA020, kLocal), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(ObjectTableTest, ContextPairsFindTheirConnection) {
    int ctx_a = 0, ctx_b = 0;
    EXPECT_EQ(contexts().SetContext(0x100, &ctx_a, 0x200), STATUS_SUCCESS);
    EXPECT_EQ(contexts().SetContext(0x100, &ctx_b, 0x300), STATUS_SUCCESS);
    // Same address object and context as the first call, so the value is replaced and the count
    // stays at two.
    EXPECT_EQ(contexts().SetContext(0x100, &ctx_a, 0x220), STATUS_SUCCESS);  // re-associated
    EXPECT_EQ(contexts().LookupContext(0x100, &ctx_a), 0x220u);
    EXPECT_EQ(contexts().LookupContext(0x100, &ctx_b), 0x300u);
    EXPECT_EQ(contexts().LookupContext(0x120, &ctx_a), 0u);
    EXPECT_EQ(contexts().size(), 2u);
    EXPECT_TRUE(contexts().RemoveContext(0x100, &ctx_a));
    EXPECT_FALSE(contexts().RemoveContext(0x100, &ctx_a));
    EXPECT_EQ(contexts().LookupContext(0x100, &ctx_a), 0u);
    kern::ScopedPoolFailure fail;
    fail.FailAll();
    EXPECT_EQ(contexts().SetContext(0x140, &ctx_a, 0x400), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(contexts().size(), 1u);
}

TEST_F(ObjectTableTest, ContextPairsOfSocketsMadeAlikeStayApart) {
    // Address and connection objects allocated one after the other: their XORs
    // are small and repeat, and each pair must still find its own connection.
    constexpr uintptr_t kBase = 0x7F0000001000ull, kStride = 0x300, kGap = 0x140;
    constexpr int kPairs = 200;
    for (int i = 0; i < kPairs; ++i) {
        const uintptr_t address = kBase + i * kStride;
        ASSERT_EQ(
            contexts().SetContext(address, reinterpret_cast<void*>(address + kGap), 0x10000 + i),
            STATUS_SUCCESS);
    }
    EXPECT_EQ(contexts().size(), size_t{kPairs});
    // Removing every second pair tests that a lookup still gets past the gaps: pair 3 must find
    // 0x10003, while pair 2 must find 0.
    for (int i = 0; i < kPairs; i += 2) {
        const uintptr_t address = kBase + i * kStride;
        EXPECT_TRUE(contexts().RemoveContext(address, reinterpret_cast<void*>(address + kGap)));
    }
    for (int i = 0; i < kPairs; ++i) {
        const uintptr_t address = kBase + i * kStride;
        EXPECT_EQ(contexts().LookupContext(address, reinterpret_cast<void*>(address + kGap)),
                  i % 2 ? uintptr_t(0x10000 + i) : 0u)
            << i;
    }
}

}  // namespace
}  // namespace cv::drv::test
