/*
 * Checks that the socket tables are built all or nothing, and that taking them down hands the
 * transport back to the sockets. The first test makes one allocation fail per round and compares
 * the pool's block count with the one taken before. The second fills the fixture's tables with a
 * listening, a connected and an unconnected object, destroys the tables and then reads what the
 * simulated transport holds and received. The connection tables are created on a state that
 * already has its object tables.
 */
#include "driver/tables/socket_tables.h"

#include <gtest/gtest.h>

#include "driver/kernel/pool.h"
#include "tests/driver/sim_stack_fixture.h"

namespace cv::drv::test {
namespace {

TEST(SocketTables, EveryFailedAllocationOfTheStartLeavesNothing) {
    const size_t blocks = kern::PoolBlockCount();
    // Object table, its buckets, context table, its buckets; then the same for
    // listen and connection tables, and the cleanup thread.
    for (uint64_t nth = 1; nth <= 4; ++nth) {
        SCOPED_TRACE(nth);
        DriverState state;
        kern::ScopedPoolFailure fail;
        // Counting starts at one: with nth = 3 two allocations succeed and the third fails, so two
        // blocks have to be given back for the count to match.
        fail.FailNth(nth);
        EXPECT_EQ(CreateObjectTables(state), STATUS_INSUFFICIENT_RESOURCES);
        EXPECT_FALSE(state.tables.objects || state.tables.contexts);
        EXPECT_EQ(kern::PoolBlockCount(), blocks);
    }
    for (uint64_t nth = 1; nth <= 5; ++nth) {
        SCOPED_TRACE(nth);
        DriverState state;
        ASSERT_EQ(CreateObjectTables(state), STATUS_SUCCESS);
        {
            kern::ScopedPoolFailure fail;
            // Armed only once the object tables exist, so nth counts the allocations of
            // CreateConnectionTables alone.
            fail.FailNth(nth);
            EXPECT_EQ(CreateConnectionTables(state), STATUS_INSUFFICIENT_RESOURCES);
        }
        EXPECT_FALSE(state.tables.listens || state.tables.connections);
        // The failed call leaves the object tables in place, so their blocks are still counted
        // until this call; the count is compared after it.
        DestroySocketTables(state);
        EXPECT_FALSE(state.tables.objects || state.tables.enum_tcp);
        EXPECT_EQ(kern::PoolBlockCount(), blocks);
    }
}

class SocketTablesTeardownTest : public SimStackFixture {};

NTSTATUS SocketCallback(void*, kern::TdiEventArgs&) {
    return STATUS_SUCCESS;
}
NTSTATUS DriverCallback(void*, kern::TdiEventArgs&) {
    return STATUS_SUCCESS;
}

TEST_F(SocketTablesTeardownTest, SocketsKeepWorkingWithoutTheDriver) {
    const size_t blocks = kern::PoolBlockCount();
    kern::TransportObject listener, connected, unconnected;
    OpenInTransport(listener, kProtoTcp);
    OpenInTransport(connected, kProtoTcp);
    OpenInTransport(unconnected, kProtoTcp);
    int socket_context = 0;
    {
        kern::ScopedCallerIdentity id({7, 7, Token(7)});
        ASSERT_EQ(objects().RegisterObject(tcp_filter(), listener.key(), kObjectAddress, kProtoTcp,
                                           nullptr),
                  0u);
        ASSERT_EQ(objects().RegisterObject(tcp_filter(), connected.key(), kObjectConnection,
                                           kProtoTcp, nullptr),
                  0u);
        // This one gets no remote end below, so teardown must send no disconnect for it.
        ASSERT_EQ(objects().RegisterObject(tcp_filter(), unconnected.key(), kObjectConnection,
                                           kProtoTcp, nullptr),
                  0u);
    }
    // The driver's connect and receive callbacks stand in for the socket's.
    for (uint32_t type : {kern::TDI_EVENT_CONNECT, kern::TDI_EVENT_RECEIVE}) {
        kern::Request r;
        r.minor = kern::TDI_SET_EVENT_HANDLER;
        r.file_object = &listener;
        r.tdi.event_type = type;
        r.tdi.event_handler = &DriverCallback;
        ASSERT_EQ(kern::CallDriver(*transport_.device(kProtoTcp), r), STATUS_SUCCESS);
        LockedObject o = objects().FindObject(listener.key());
        // The transport now holds the driver's callback and the slot the socket's own; teardown
        // restores the transport from the slot.
        o->slots[type].callback = &SocketCallback;
        o->slots[type].context = &socket_context;
    }
    {
        LockedObject o = objects().FindObject(listener.key());
        o->local = Addr(0, 8080);
        ASSERT_EQ(objects().AddListen(*o), STATUS_SUCCESS);
    }
    ASSERT_EQ(objects().SetObjectLocalAddress(connected.key(), Addr(Ip(10, 0, 0, 2), 40000)), 0u);
    {
        LockedObject o = objects().FindObject(connected.key());
        o->remote = Addr(Ip(10, 0, 0, 9), 80);
        ASSERT_EQ(objects().AddConnection(*o, kTcpEstablishedOut), STATUS_SUCCESS);
    }

    DestroySocketTables(state_);

    for (uint32_t type : {kern::TDI_EVENT_CONNECT, kern::TDI_EVENT_RECEIVE}) {
        EXPECT_EQ(transport_.registration(listener, type).handler, &SocketCallback);
        EXPECT_EQ(transport_.registration(listener, type).context, &socket_context);
    }
    // No handler was ever set for this event, so teardown must leave it empty.
    EXPECT_EQ(transport_.registration(listener, kern::TDI_EVENT_DISCONNECT).handler, nullptr);
    EXPECT_EQ(transport_.received(kern::TDI_SET_EVENT_HANDLER), 4);  // 2 by the test, 2 restored
    EXPECT_EQ(transport_.received(kern::TDI_DISCONNECT), 1);  // only the one with a remote end
    EXPECT_FALSE(state_.tables.objects || state_.tables.listens || state_.tables.connections);
    // The first count was taken with the fixture's tables already in place, so freeing them brings
    // it below that.
    EXPECT_LT(kern::PoolBlockCount(), blocks);  // the tables' own blocks are gone too
    EXPECT_TRUE(Drain().empty());
}

}  // namespace
}  // namespace cv::drv::test
