/*
 * Follows a TCP connection through its states, first as a pure function and then on live table
 * entries. TcpTransition maps an event and a state to a change, and TcpApply carries such a change
 * out on the entry that belongs to an object's key. A completed connect or accept also asks the
 * transport for the local address, and the answer moves the entry to its full address pair. The
 * fixture's Connect must run first, since it registers the object and creates the entry in
 * SYN_SENT.
 */
#include "driver/tables/tcp_tracker.h"

#include <gtest/gtest.h>

#include "common/tcp_states.h"
#include "driver/kernel/irql.h"
#include "driver/kernel/pool.h"
#include "driver/kernel/work_queue.h"
#include "tests/driver/sim_stack_fixture.h"

namespace cv::drv::test {
namespace {

using E = TcpEvent;
using K = TcpChange::Kind;

// Each row gives an event, the state it arrives in, and the expected change. Rows that keep or
// drop the entry repeat the old state as the new one, because TcpTransition hands it back
// unchanged and the loop compares the state for those kinds too.
TEST(TcpTransition, TableOfChanges) {
    struct Case {
        E event;
        uint32_t from;
        K kind;
        uint32_t to;
    } cases[] = {
        {E::ConnectCompleted, kTcpSynSent, K::SetState, kTcpEstablishedOut},
        {E::ConnectCompleted, kTcpClosed, K::SetState, kTcpEstablishedOut},
        {E::ConnectFailed, kTcpSynSent, K::Drop, kTcpSynSent},
        {E::AcceptCompleted, kTcpSynRcvd, K::SetState, kTcpEstablishedIn},
        {E::AcceptFailed, kTcpSynRcvd, K::DropWithSummary, kTcpSynRcvd},
        {E::LocalGracefulDisconnect, kTcpEstablishedIn, K::SetState, kTcpFinWait1},
        {E::LocalGracefulDisconnect, kTcpEstablishedOut, K::SetState, kTcpFinWait1},
        {E::LocalGracefulDisconnect, kTcpCloseWait, K::SetState, kTcpLastAck},
        {E::LocalGracefulDisconnect, kTcpSynSent, K::Keep, kTcpSynSent},
        {E::LocalGracefulDisconnect, kTcpFinWait2, K::Keep, kTcpFinWait2},
        {E::LocalAbortiveDisconnect, kTcpSynSent, K::SetState, kTcpClosed},
        {E::LocalAbortiveDisconnect, kTcpEstablishedIn, K::SetState, kTcpClosed},
        {E::LocalDisconnectCompleted, kTcpFinWait1, K::SetState, kTcpFinWait2},
        {E::LocalDisconnectCompleted, kTcpLastAck, K::DropWithSummary, kTcpLastAck},
        {E::LocalDisconnectCompleted, kTcpClosed, K::DropWithSummary, kTcpClosed},
        {E::LocalDisconnectCompleted, kTcpEstablishedOut, K::Keep, kTcpEstablishedOut},
        {E::PeerGracefulDisconnect, kTcpEstablishedIn, K::SetState, kTcpCloseWait},
        {E::PeerGracefulDisconnect, kTcpEstablishedOut, K::SetState, kTcpCloseWait},
        {E::PeerGracefulDisconnect, kTcpFinWait2, K::SetState, kTcpTimeWait},
        {E::PeerGracefulDisconnect, kTcpFinWait1, K::Keep, kTcpFinWait1},
        {E::PeerGracefulDisconnect, kTcpSynSent, K::Keep, kTcpSynSent},
        {E::PeerAbortiveDisconnect, kTcpEstablishedOut, K::DropWithSummary, kTcpEstablishedOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.event) << " from " << TcpStateName(c.from));
        const TcpChange change = TcpTransition(c.event, c.from);
        EXPECT_EQ(change.kind, c.kind);
        EXPECT_EQ(change.state, c.to);
    }
}

class TcpTrackerTest : public SimStackFixture {
  protected:
    // An allowed outgoing connect on a counted object, whose local end the
    // transport reports as 10.0.0.2:40000 once connected.
    void Connect(uintptr_t key) {
        kern::ScopedCallerIdentity id({7, 7, Token(7)});
        ASSERT_EQ(
            objects().RegisterObject(tcp_filter(), key, kObjectConnection, kProtoTcp, nullptr),
            STATUS_SUCCESS);
        LockedObject r = objects().FindObject(key);
        // The local end is unknown before the connect completes, so the entry is first filed under
        // 0:0 and found there by lookups with a zero local address.
        r->local = Addr(0, 0);
        r->remote = Addr(Ip(10, 0, 0, 9), 80);
        r->count = true;
        ASSERT_EQ(TcpConnectAllowed(objects(), *r), STATUS_SUCCESS);
    }
    // Finds the entry only under its full address pair, so a known state here also proves that the
    // queried local address has been filed.
    uint32_t StateOnWire() {
        return connections().GetConnectionState(Ip(10, 0, 0, 2), Port(40000), Ip(10, 0, 0, 9),
                                                Port(80));
    }

    kern::TransportObject object_;
    // Initialized from object_, which therefore has to be declared before it.
    const uintptr_t key_ = object_.key();
};

TEST_F(TcpTrackerTest, GracefulLocalDisconnectFromSynSentChangesNothing) {
    Connect(key_);
    // True means the event was accepted for an existing entry, not that the state changed: this
    // pair is a Keep.
    EXPECT_TRUE(TcpApply(objects(), key_, E::LocalGracefulDisconnect));
    EXPECT_EQ(objects().GetStateOf(key_), uint32_t{kTcpSynSent});
}

TEST_F(TcpTrackerTest, CompletedConnectLearnsItsLocalEnd) {
    transport_.SetQueryOverride(Addr(Ip(10, 0, 0, 2), 40000));
    Connect(key_);
    EXPECT_EQ(connections().GetConnectionState(0, 0, Ip(10, 0, 0, 9), Port(80)),
              uint32_t{kTcpSynSent});
    ASSERT_TRUE(TcpApply(objects(), key_, E::ConnectCompleted));
    EXPECT_EQ(StateOnWire(), uint32_t{kTcpEstablishedOut});
    // The entry was moved, not copied: nothing is left under the 0:0 local end where it was found
    // before.
    EXPECT_EQ(connections().GetConnectionState(0, 0, Ip(10, 0, 0, 9), Port(80)),
              uint32_t{kTcpUnknown});
    EXPECT_EQ(transport_.received(kern::TDI_QUERY_INFORMATION), 1);
}

TEST_F(TcpTrackerTest, QueryFromDispatchLevelRunsAsWorkItem) {
    transport_.SetQueryOverride(Addr(Ip(10, 0, 0, 2), 40000));
    Connect(key_);
    {
        kern::ScopedIrql dispatch(kern::Irql::Dispatch);
        // Connect leaves the entry in SYN_SENT; accept completion takes it to the incoming
        // established state from there as well.
        ASSERT_TRUE(TcpApply(objects(), key_, E::AcceptCompleted));
    }
    // The query waits in the work queue while the level is raised, so the queue is flushed after
    // the scope has lowered it again.
    kern::FlushWorkQueue();
    EXPECT_EQ(StateOnWire(), uint32_t{kTcpEstablishedIn});
}

TEST_F(TcpTrackerTest, QueryIsDroppedWhenAnAllocationFails) {
    transport_.SetQueryOverride(Addr(Ip(10, 0, 0, 2), 40000));
    struct Case {
        const char* name;
        bool dispatch;
        // Which allocation fails, counted from one. At passive level the query allocates a context
        // and then a request; at dispatch level a context and then a work item.
        uint64_t nth;
    } cases[] = {{"passive context", false, 1},
                 {"passive request", false, 2},
                 {"deferred context", true, 1},
                 {"work item", true, 2}};
    // Taken after Connect, whose own entries stay allocated for the whole test.
    const size_t blocks = kern::PoolBlockCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kern::ScopedPoolFailure fail;
        fail.FailNth(c.nth);
        {
            kern::ScopedIrql level(c.dispatch ? kern::Irql::Dispatch : kern::Irql::Passive);
            objects().QueryLocalAddress(tcp_filter(), key_);
        }
        kern::FlushWorkQueue();
        // The transport's count runs on across the cases, so one query sent in any of them would
        // fail this check from then on.
        EXPECT_EQ(transport_.received(kern::TDI_QUERY_INFORMATION), 0);
        EXPECT_EQ(kern::PoolBlockCount(), blocks);
    }
}

TEST_F(TcpTrackerTest, ConnectFailureDropsWithoutSummary) {
    Connect(key_);
    ASSERT_TRUE(TcpApply(objects(), key_, E::ConnectFailed));
    EXPECT_EQ(objects().GetStateOf(key_), uint32_t{kTcpUnknown});
    EXPECT_TRUE(Drain().empty());
    // The connect completing later has no entry left, so it must fail.
    EXPECT_FALSE(TcpApply(objects(), key_, E::ConnectCompleted));
}

TEST_F(TcpTrackerTest, LifecyclesToTheirEnd) {
    transport_.SetQueryOverride(Addr(Ip(10, 0, 0, 2), 40000));
    // Passive close, traced: SYN_SENT, ESTABLISHED, CLOSE_WAIT on the peer's disconnect, LAST_ACK
    // on the local one, and then its completion drops the entry with one summary. Active close
    // ends in TIME_WAIT with the entry still there, hence no summary yet.
    struct Case {
        const char* name;
        std::vector<E> events;
        uint32_t last_state;  // of the object's entry; 0 when dropped
        size_t summaries;
    } cases[] = {
        {"active close",
         {E::ConnectCompleted, E::LocalGracefulDisconnect, E::LocalDisconnectCompleted,
          E::PeerGracefulDisconnect},
         kTcpTimeWait,
         0},
        {"passive close",
         {E::ConnectCompleted, E::PeerGracefulDisconnect, E::LocalGracefulDisconnect,
          E::LocalDisconnectCompleted},
         kTcpUnknown,
         1},
        {"local abort", {E::ConnectCompleted, E::LocalAbortiveDisconnect}, kTcpClosed, 0},
        {"local abort done",
         {E::ConnectCompleted, E::LocalAbortiveDisconnect, E::LocalDisconnectCompleted},
         kTcpUnknown,
         1},
        {"peer reset", {E::ConnectCompleted, E::PeerAbortiveDisconnect}, kTcpUnknown, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kern::TransportObject o;
        Connect(o.key());
        for (E e : c.events)
            EXPECT_TRUE(TcpApply(objects(), o.key(), e));
        EXPECT_EQ(objects().GetStateOf(o.key()), c.last_state);
        EXPECT_EQ(Drain().size(), c.summaries);
        // Two of the cases end with their entry still in the table. All of them use the same
        // addresses, so the entry and the object are removed before the next case connects.
        objects().DropConnection(o.key(), false);
        objects().RemoveObject(o.key());
    }
}

TEST_F(TcpTrackerTest, AbortedEntryStaysWithItsObjectButIsNotListed) {
    Connect(key_);
    ASSERT_TRUE(TcpApply(objects(), key_, E::LocalAbortiveDisconnect));
    EXPECT_EQ(objects().GetStateOf(key_), uint32_t{kTcpClosed});
    // The abort only sets the state to CLOSED; it is the completion of the disconnect that drops
    // the entry, as the "local abort done" case shows.
    EXPECT_EQ(connections().closed_count(), 0u);  // not yet on its way out
    std::vector<uint8_t> out(2 * sizeof(tcp_nfo));
    // Starts at one so that the zero below proves the call wrote it; the buffer has room for two
    // entries, so lack of space cannot be the reason for an empty list.
    uint32_t written = 1;
    EXPECT_EQ(EnumerateTcp(state_, out, &written), STATUS_SUCCESS);
    EXPECT_EQ(written, 0u);
}

}  // namespace
}  // namespace cv::drv::test
