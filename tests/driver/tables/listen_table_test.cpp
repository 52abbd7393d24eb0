/*
 * Checks the table of listening ports: an exact lookup by address, port and protocol, a looser one
 * for broadcast destinations, and an enumeration that needs a spare record of room. The bare-table
 * tests insert entries without an owner. The fixture test works through object records and shows
 * when a port gets listed: a UDP port once its local address is set, a TCP port only between
 * AddListen and RemoveListen.
 */
#include "driver/tables/listen_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/kernel/pool.h"
#include "tests/driver/socket_tables_fixture.h"

namespace cv::drv::test {
namespace {

TEST(ListenTable, BroadcastReachesBoundAddressesWhoseBitsItCovers) {
    ListenTable t;
    ASSERT_EQ(t.Create(), STATUS_SUCCESS);
    ASSERT_NE(t.Insert(kProtoUdp, Ip(192, 168, 1, 5), Port(137), 0x100, nullptr), nullptr);
    struct Case {
        uint32_t addr;
        uint16_t port;
        uint32_t protocol;
        bool found;
    } cases[] = {
        {Ip(192, 168, 1, 255), 137, kProtoUdp, true},
        {Ip(255, 255, 255, 255), 137, kProtoUdp, true},
        {Ip(192, 168, 1, 5), 137, kProtoUdp, true},
        {Ip(192, 168, 2, 255), 137, kProtoUdp, false},
        {Ip(192, 168, 1, 255), 138, kProtoUdp, false},
        {Ip(192, 168, 1, 255), 137, kProtoTcp, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.addr << " " << std::dec << c.port);
        EXPECT_EQ(t.FindListenBroadcast(c.addr, Port(c.port), c.protocol), c.found);
    }
}

TEST(ListenTable, FindMatchesAddressPortAndProtocolExactly) {
    ListenTable t;
    ASSERT_EQ(t.Create(), STATUS_SUCCESS);
    ListenEntry* any = t.Insert(kProtoTcp, 0, Port(80), 0x100, nullptr);
    ListenEntry* one = t.Insert(kProtoUdp, Ip(10, 0, 0, 2), Port(53), 0x120, nullptr);
    ASSERT_TRUE(any && one);
    EXPECT_TRUE(t.FindListen(0, Port(80), kProtoTcp));
    // Address 0 is matched as a plain value, not as a wildcard: a caller who wants listeners on
    // all addresses has to ask for 0 as well.
    EXPECT_FALSE(t.FindListen(Ip(10, 0, 0, 2), Port(80), kProtoTcp));
    EXPECT_FALSE(t.FindListen(0, Port(80), kProtoUdp));
    EXPECT_TRUE(t.FindListen(Ip(10, 0, 0, 2), Port(53), kProtoUdp));
    EXPECT_FALSE(t.FindListen(Ip(10, 0, 0, 3), Port(53), kProtoUdp));
    t.Remove(any);
    EXPECT_FALSE(t.FindListen(0, Port(80), kProtoTcp));
    EXPECT_EQ(t.size(), 1u);
}

TEST(ListenTable, AllocationFailures) {
    const size_t blocks = kern::PoolBlockCount();
    {
        kern::ScopedPoolFailure fail;
        fail.FailAll();
        ListenTable t;
        EXPECT_EQ(t.Create(), STATUS_INSUFFICIENT_RESOURCES);
        EXPECT_FALSE(t.FindListen(0, Port(80), kProtoTcp));  // an absent table has nothing
    }
    ListenTable t;
    ASSERT_EQ(t.Create(), STATUS_SUCCESS);
    kern::ScopedPoolFailure fail;
    fail.FailNth(1);
    EXPECT_EQ(t.Insert(kProtoTcp, 0, Port(80), 0x100, nullptr), nullptr);
    EXPECT_EQ(t.size(), 0u);
    t.Destroy();
    EXPECT_EQ(kern::PoolBlockCount(), blocks);
}

TEST(ListenTable, EnumerationBufferFullRule) {
    ListenTable t;
    ASSERT_EQ(t.Create(), STATUS_SUCCESS);
    // Records are 14 bytes. Unlike the device answer for connections, a full buffer here still
    // reports the records that fitted: 21 bytes hold one record, so 14 is given along with the
    // error.
    struct Case {
        const char* name;
        int entries;
        size_t capacity;
        NTSTATUS status;
        size_t bytes;
    } cases[] = {
        {"no room for one", 0, 13, STATUS_INFO_LENGTH_MISMATCH, 0},
        {"empty table", 0, 14, STATUS_SUCCESS, 0},
        {"exactly one record", 1, 14, STATUS_BUFFER_TOO_SMALL, 14},
        {"one and a spare", 1, 28, STATUS_SUCCESS, 14},
        {"two in room for one and a half", 2, 21, STATUS_BUFFER_TOO_SMALL, 14},
    };
    int present = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (; present < c.entries; ++present)
            ASSERT_NE(t.Insert(kProtoUdp, 0, Port(uint16_t(53 + present)), 0x100, nullptr),
                      nullptr);
        std::vector<uint8_t> out(c.capacity);
        // A value no case expects, so each row proves that Enumerate sets the count, on failure
        // too.
        size_t written = 99;
        EXPECT_EQ(t.Enumerate(out, &written), c.status);
        EXPECT_EQ(written, c.bytes);
        if (written >= sizeof(listen_nfo)) {
            listen_nfo r;
            std::memcpy(&r, out.data(), sizeof r);
            EXPECT_EQ(+r.pid, 0u);  // no owner record
        }
    }
}

class ListenEnumerationTest : public SocketTablesFixture {};

TEST_F(ListenEnumerationTest, ListsProtocolAddressPortAndOwner) {
    ASSERT_EQ(Register(0x1000, kObjectAddress, kProtoUdp, 31), STATUS_SUCCESS);
    ASSERT_EQ(objects().SetObjectLocalAddress(0x1000, Addr(Ip(10, 0, 0, 2), 53)), 0u);
    // Room for the two records listed at the peak, plus the spare one that success requires.
    std::vector<uint8_t> out(3 * sizeof(listen_nfo));
    uint32_t written = 0;
    ASSERT_EQ(EnumerateListen(state_, out, &written), STATUS_SUCCESS);
    ASSERT_EQ(written, sizeof(listen_nfo));
    listen_nfo r;
    std::memcpy(&r, out.data(), sizeof r);
    EXPECT_EQ(+r.protocol, uint32_t{kProtoUdp});
    EXPECT_EQ(+r.addr, Ip(10, 0, 0, 2));
    EXPECT_EQ(+r.port, Port(53));
    EXPECT_EQ(+r.pid, 31u);
    // A TCP port is listed only while its connect callback is registered.
    ASSERT_EQ(Register(0x2000, kObjectAddress, kProtoTcp, 32), STATUS_SUCCESS);
    ASSERT_EQ(objects().SetObjectLocalAddress(0x2000, Addr(0, 80)), 0u);
    ASSERT_EQ(EnumerateListen(state_, out, &written), STATUS_SUCCESS);
    EXPECT_EQ(written, sizeof(listen_nfo));
    {
        LockedObject o = objects().FindObject(0x2000);
        ASSERT_EQ(objects().AddListen(*o), STATUS_SUCCESS);
    }
    ASSERT_EQ(EnumerateListen(state_, out, &written), STATUS_SUCCESS);
    EXPECT_EQ(written, 2 * sizeof(listen_nfo));
    // The temporary handle lasts until the end of this statement, so the record stays held during
    // the call and is let go before the next enumeration.
    objects().RemoveListen(*objects().FindObject(0x2000));
    ASSERT_EQ(EnumerateListen(state_, out, &written), STATUS_SUCCESS);
    EXPECT_EQ(written, sizeof(listen_nfo));
}

}  // namespace
}  // namespace cv::drv::test
