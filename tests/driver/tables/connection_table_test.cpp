/*
 * Checks how long a connection entry lives: once closed it can still be found for twenty seconds,
 * and a sweep given the current time frees what is due and answers how long to wait for the next.
 * The first tests drive a bare ConnectionTable with made-up times and no object records. The
 * fixture tests go through registered objects and the device control call, and check what a caller
 * gets back. Injected pool failures show that a failed create or insert leaves nothing behind.
 */
#include "driver/tables/connection_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/ioctl_codes.h"
#include "driver/dispatch/control_device.h"
#include "driver/kernel/pool.h"
#include "tests/driver/socket_tables_fixture.h"

namespace cv::drv::test {
namespace {

constexpr uint32_t kL = Ip(10, 0, 0, 2), kR = Ip(10, 0, 0, 9);

TEST(ConnectionTable, ClosedEntryLingersTwentySecondsThenGoes) {
    ConnectionTable t;
    ASSERT_EQ(t.Create(), STATUS_SUCCESS);
    ConnectionEntry* e =
        t.Insert(kTcpEstablishedOut, kL, Port(40000), kR, Port(80), 0x100, nullptr);
    ASSERT_NE(e, nullptr);
    const uint64_t t0 = 5 * kSecond;
    t.CloseConnection(e, t0);
    EXPECT_EQ(t.GetConnectionState(kL, Port(40000), kR, Port(80)), uint32_t{kTcpClosed});

    // One tick short of the deadline the entry must stay. The answer is the remaining wait, not a
    // point in time: closed at 5 s, due at 25 s, swept at 25 s minus one tick, so 1.
    std::optional<uint64_t> next = t.Sweep(t0 + 20 * kSecond - 1, false);
    EXPECT_EQ(next, std::optional<uint64_t>(1));
    EXPECT_EQ(t.size(), 1u);
    EXPECT_EQ(t.GetConnectionState(kL, Port(40000), kR, Port(80)), uint32_t{kTcpClosed});

    next = t.Sweep(t0 + 20 * kSecond, false);
    EXPECT_FALSE(next);
    EXPECT_EQ(t.size(), 0u);
    EXPECT_EQ(t.closed_count(), 0u);
    EXPECT_EQ(t.GetConnectionState(kL, Port(40000), kR, Port(80)), uint32_t{kTcpUnknown});
}

TEST(ConnectionTable, SweepKeepsTheNearestDeadline) {
    ConnectionTable t;
    ASSERT_EQ(t.Create(), STATUS_SUCCESS);
    // The entries fall due at 20, 23 and 28 s. At 21 s the first is freed and the nearest deadline
    // left is 23 s, hence the answer of 2 s.
    const uint64_t closes[] = {0, 3 * kSecond, 8 * kSecond};
    for (uint64_t at : closes) {
        ConnectionEntry* e = t.Insert(kTcpFinWait2, kL, Port(uint16_t(1000 + at / kSecond)), kR,
                                      Port(80), 0x100, nullptr);
        t.CloseConnection(e, at);
    }
    t.Insert(kTcpEstablishedOut, kL, Port(2000), kR, Port(80), 0x200, nullptr);  // open: kept
    EXPECT_EQ(t.Sweep(21 * kSecond, false), std::optional<uint64_t>(2 * kSecond));
    EXPECT_EQ(t.size(), 3u);
    EXPECT_EQ(t.Sweep(21 * kSecond, true), std::nullopt);  // stopping frees every closed one
    EXPECT_EQ(t.size(), 1u);
    EXPECT_EQ(t.GetConnectionState(kL, Port(2000), kR, Port(80)), uint32_t{kTcpEstablishedOut});
}

TEST(ConnectionTable, SweepsFromTheOldestAcrossInterleavedCloses) {
    ConnectionTable t;
    ASSERT_EQ(t.Create(), STATUS_SUCCESS);
    auto close_at = [&](uint16_t port, uint64_t at) {
        t.CloseConnection(t.Insert(kTcpFinWait2, kL, Port(port), kR, Port(80), 0x100, nullptr), at);
    };
    close_at(1, 10 * kSecond);
    close_at(2, 9 * kSecond);  // a closer that read the clock a little earlier
    close_at(3, 12 * kSecond);
    // Port 2 is due at 29 s but sits behind port 1, due at 30 s, and a sweep stops at the first
    // entry not yet due. So all three stay for now, and ports 1 and 2 go together at 30 s.
    EXPECT_EQ(t.Sweep(30 * kSecond - 1, false), std::optional<uint64_t>(1));
    EXPECT_EQ(t.size(), 3u);
    EXPECT_EQ(t.Sweep(30 * kSecond, false), std::optional<uint64_t>(2 * kSecond));
    EXPECT_EQ(t.size(), 1u);
    close_at(4, 31 * kSecond);  // onto the list after a partial sweep
    // Port 3 is freed at 32 s and port 4 waits until 51 s, so 19 s. The late entry must link up
    // with what the partial sweep left.
    EXPECT_EQ(t.Sweep(32 * kSecond, false), std::optional<uint64_t>(19 * kSecond));
    EXPECT_EQ(t.GetConnectionState(kL, Port(3), kR, Port(80)), uint32_t{kTcpUnknown});
    EXPECT_EQ(t.GetConnectionState(kL, Port(4), kR, Port(80)), uint32_t{kTcpClosed});
    EXPECT_EQ(t.Sweep(51 * kSecond, false), std::nullopt);
    EXPECT_EQ(t.size(), 0u);
    EXPECT_EQ(t.closed_count(), 0u);
}

TEST(ConnectionTable, NewestEntryOfTheSameEndsAnswers) {
    ConnectionTable t;
    ASSERT_EQ(t.Create(), STATUS_SUCCESS);
    // A port can be reused while its old entry still lingers. Both entries then share the same
    // ends, and the lookup must answer for the new one.
    t.CloseConnection(t.Insert(kTcpEstablishedOut, kL, Port(40000), kR, Port(80), 0x100, nullptr),
                      0);
    t.Insert(kTcpSynSent, kL, Port(40000), kR, Port(80), 0x120, nullptr);
    EXPECT_EQ(t.GetConnectionState(kL, Port(40000), kR, Port(80)), uint32_t{kTcpSynSent});
    EXPECT_EQ(t.GetConnectionState(kL, Port(40001), kR, Port(80)), uint32_t{kTcpUnknown});
}

TEST(ConnectionTable, AllocationFailures) {
    // Taken before any table exists, so the final count matches only if Destroy gave everything
    // back.
    const size_t blocks = kern::PoolBlockCount();
    {
        kern::ScopedPoolFailure fail;
        fail.FailAll();
        ConnectionTable t;
        EXPECT_EQ(t.Create(), STATUS_INSUFFICIENT_RESOURCES);
        EXPECT_EQ(t.GetConnectionState(kL, 1, kR, 2), uint32_t{kTcpUnknown});
    }
    ConnectionTable t;
    ASSERT_EQ(t.Create(), STATUS_SUCCESS);
    kern::ScopedPoolFailure fail;
    fail.FailNth(1);
    EXPECT_EQ(t.Insert(kTcpSynSent, kL, 1, kR, 2, 0x100, nullptr), nullptr);
    EXPECT_EQ(t.size(), 0u);
    t.Destroy();
    EXPECT_EQ(kern::PoolBlockCount(), blocks);
}

class TcpEnumerationTest : public SocketTablesFixture {
  protected:
    DeviceAnswer EnumTcp(size_t capacity, std::vector<uint8_t>* out = nullptr) {
        std::vector<uint8_t> local;
        std::vector<uint8_t>& buf = out ? *out : local;
        buf.assign(capacity, 0xEE);
        return DeviceControl(state_, DeviceKind::Info, IOCTL_CMD_ENUM_TCP, {}, buf);
    }
};

// Success needs room for one record more than the table holds, at 28 bytes each. One connection in
// 55 bytes leaves 27 spare and fails, while 56 passes. On failure the device answer reports no
// bytes.
TEST_F(TcpEnumerationTest, BufferFullRule) {
    struct Case {
        const char* name;
        int connections;
        size_t capacity;
        NTSTATUS status;
        uint32_t bytes;
    } cases[] = {
        {"no room for one", 0, 27, STATUS_INFO_LENGTH_MISMATCH, 0},
        {"empty table", 0, 28, STATUS_SUCCESS, 0},
        {"exactly one record", 1, 28, STATUS_BUFFER_TOO_SMALL, 0},
        {"one and a spare", 1, 56, STATUS_SUCCESS, 28},
        {"one and part of a spare", 1, 55, STATUS_BUFFER_TOO_SMALL, 0},
        {"two, no spare", 2, 56, STATUS_BUFFER_TOO_SMALL, 0},
        {"two and a spare", 2, 84, STATUS_SUCCESS, 56},
        {"three in room for two", 3, 56, STATUS_BUFFER_TOO_SMALL, 0},
    };
    int present = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Connections pile up across the cases, so the rows must keep their counts in rising
        // order.
        for (; present < c.connections; ++present)
            ASSERT_EQ(Connection(0x1000 + 0x20 * present, Addr(kL, uint16_t(40000 + present)),
                                 Addr(kR, 80), kTcpEstablishedOut),
                      STATUS_SUCCESS);
        DeviceAnswer a = EnumTcp(c.capacity);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.information, c.bytes);
    }
}

TEST_F(TcpEnumerationTest, RecordsCarryStateEndsAndOwnerTotals) {
    ASSERT_EQ(Connection(0x1000, Addr(kL, 40000), Addr(kR, 80), kTcpCloseWait), STATUS_SUCCESS);
    {
        // The byte totals live in the object record, not in the connection entry, so they are set
        // here and must turn up in the enumeration.
        LockedObject r = objects().FindObject(0x1000);
        r->bytes_in = 300;
        r->bytes_out = 20;
    }
    std::vector<uint8_t> out;
    DeviceAnswer a = EnumTcp(2 * sizeof(tcp_nfo), &out);
    ASSERT_EQ(a.status, STATUS_SUCCESS);
    ASSERT_EQ(a.information, sizeof(tcp_nfo));
    tcp_nfo r;
    std::memcpy(&r, out.data(), sizeof r);
    EXPECT_EQ(+r.state, uint32_t{kTcpCloseWait});
    EXPECT_EQ(+r.local_addr, kL);
    EXPECT_EQ(+r.local_port, Port(40000));
    EXPECT_EQ(+r.remote_addr, kR);
    EXPECT_EQ(+r.remote_port, Port(80));
    EXPECT_EQ(+r.pid, 7u);
    EXPECT_EQ(+r.bytes_in, 300u);
    EXPECT_EQ(+r.bytes_out, 20u);
}

TEST_F(TcpEnumerationTest, ClosedEntriesAreNeverListed) {
    ASSERT_EQ(Connection(0x1000, Addr(kL, 40000), Addr(kR, 80), kTcpEstablishedOut), 0u);
    ASSERT_EQ(Connection(0x1020, Addr(kL, 40001), Addr(kR, 80), kTcpEstablishedOut), 0u);
    objects().DropConnection(0x1000, false);
    ASSERT_EQ(objects().SetConnectionState(0x1020, kTcpClosed), STATUS_SUCCESS);  // abortive
    // Both entries still linger in the table, so the enumeration has to filter them out by state.
    EXPECT_EQ(EnumTcp(2 * sizeof(tcp_nfo)).information, 0u);
    EXPECT_EQ(connections().size(), 2u);
}

}  // namespace
}  // namespace cv::drv::test
