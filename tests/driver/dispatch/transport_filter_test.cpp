// Outgoing connects, requests and object lifetimes through the filter, on the
// simulated transports.
#include "driver/dispatch/transport_filter.h"

#include <gtest/gtest.h>

#include "common/tcp_states.h"
#include "driver/kernel/irql.h"
#include "tests/driver/sim_driver.h"

namespace cv::drv::testing {
namespace {

// GoogleTest builds a new fixture for each test, so no rules, objects or counters carry over from
// one test to the next. If the start failed, the fatal assertion in SetUp keeps the test body from
// running. The process is named up front because log records carry the name of the process behind
// them.
class TransportFilter : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(d.start_status, STATUS_SUCCESS);
        d.Name(app.pid, "/usr/bin/app");
    }
    SimDriver d;
    SimProcess app{100, 1000};
};

TEST_F(TransportFilter, StartupRuleAllowsAndLogsAConnect) {
    auto s = d.OpenTcp(app);
    auto call = d.sockets.Connect(*s.connection, Addr(kRemoteAddr, 80));
    EXPECT_EQ(call->status(), STATUS_SUCCESS);
    EXPECT_EQ(d.StateOf(*s.connection), kTcpEstablishedOut);
    auto records = d.DrainType(kEventConnect);
    ASSERT_EQ(records.size(), 1u);
    const flt_event& e = records[0];
    // The unary plus hands the macro a promoted copy of the field, so its reference parameters
    // bind to a temporary instead of to the member inside the record.
    EXPECT_EQ(+e.decision, kDecisionAllowed);
    EXPECT_EQ(+e.direction, kDirOut);
    EXPECT_EQ(+e.protocol, 6u);
    EXPECT_EQ(+e.pid, 100);
    EXPECT_STREQ(e.rule_name, "startup");
    EXPECT_EQ(+e.dst.addr, kRemoteAddr);
    EXPECT_EQ(+e.dst.port, Port(80));
    EXPECT_EQ(+e.src.port, Port(49152));
    EXPECT_EQ(+e.sid_len, app.TokenUser().size());
    EXPECT_EQ(+e.bytes_in, 0u);
    // The connection's real local end was queried after the connect.
    std::vector<uint8_t> out(28 * 4);
    // The buffer has room for four entries of 28 bytes, so an answer of 28 bytes means the table
    // holds one connection and was not cut to fit.
    DeviceAnswer a = DeviceControl(d.state, DeviceKind::Info, IOCTL_CMD_ENUM_TCP, {}, out);
    ASSERT_EQ(a.status, STATUS_SUCCESS);
    ASSERT_EQ(a.information, 28u);
    tcp_nfo t;
    std::memcpy(&t, out.data(), sizeof t);
    EXPECT_EQ(+t.local_addr, kHostAddr);
    EXPECT_EQ(+t.pid, 100u);
}

// One row per connect, made with the given rule as the sole content of chain 0. The decision is
// compared just when a record is expected, which is why the unlogged rows leave it at 0.
struct ConnectCase {
    const char* name;
    flt_rule rule;
    NTSTATUS status;  // the connect's outcome
    int records;      // connect records logged
    uint32_t decision;
};

TEST_F(TransportFilter, ConnectDecisions) {
    // A refusal alone doesn't show which rule caused it, because a connect that fits no rule is
    // refused as well. The record count tells them apart: falling through is logged (1 record),
    // while the unlogged deny rule leaves 0, so its -1 protocol and direction did match an
    // outgoing TCP connect.
    const ConnectCase cases[] = {
        {"allow, logged", Rule(kActionAllow, 6, kDirOut, kLogOn, "web"), STATUS_SUCCESS, 1,
         kDecisionAllowed},
        {"allow, not logged", Rule(kActionAllow, 6, kDirOut, kLogNone, "quiet"), STATUS_SUCCESS, 0,
         0},
        {"deny, logged", Rule(kActionDeny, 6, kDirOut, kLogOn, "block"),
         STATUS_REMOTE_NOT_LISTENING, 1, kDecisionDenied},
        {"deny, not logged", Rule(kActionDeny, -1, -1, kLogNone, "block"),
         STATUS_REMOTE_NOT_LISTENING, 0, 0},
        {"no rule fits", Rule(kActionAllow, 17, kDirOut, kLogOn, "udp only"),
         STATUS_REMOTE_NOT_LISTENING, 1, kDecisionDenied},
    };
    for (const ConnectCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The last row depends on this replacing the rule of the round before. If the unlogged
        // deny rule were still in the chain, it would match the connect and the expected record
        // would be missing.
        d.LoadChain(0, {c.rule});
        auto s = d.OpenTcp(app);
        auto call = d.sockets.Connect(*s.connection, Addr(kRemoteAddr, 80));
        EXPECT_EQ(call->status(), c.status);
        auto records = d.DrainType(kEventConnect);
        ASSERT_EQ(records.size(), static_cast<size_t>(c.records));
        if (c.records) {
            EXPECT_EQ(+records[0].decision, c.decision);
        }
        EXPECT_EQ(d.StateOf(*s.connection),
                  c.status == STATUS_SUCCESS ? kTcpEstablishedOut : kTcpUnknown);
        EXPECT_EQ(d.transport.received(kern::TDI_CONNECT) > 0, true);
        d.sockets.Close(*s.connection);
        d.sockets.Close(*s.address);
    }
}

// Four connects fail for different reasons, all before the transport sees them. The start-up rule
// allows and logs a normal connect, so the empty log at the end shows that none of them got as far
// as a logged decision.
TEST_F(TransportFilter, ConnectsTheFilterCannotPlaceAreRefused) {
    // No associated address object.
    SimSocket& lone = d.sockets.OpenConnection(app, 6);
    EXPECT_EQ(d.sockets.Connect(lone, Addr(kRemoteAddr, 80))->status(),
              STATUS_REMOTE_NOT_LISTENING);
    // A remote address of another length than the local one.
    auto s = d.OpenTcp(app);
    std::vector<uint8_t> odd(22, 0);
    TransportAddress wide;
    // FromBytes accepts the 22 zero bytes, so the refusal that follows comes from comparing the
    // address with the local one and not from a parse error.
    ASSERT_TRUE(TransportAddress::FromBytes(odd, wide));
    EXPECT_EQ(d.sockets.Connect(*s.connection, wide)->status(), STATUS_REMOTE_NOT_LISTENING);
    // An address object whose local address is not known.
    d.transport.SetQueryOverride(TransportAddress{});
    auto unknown = d.OpenTcp(app);
    // The override has to be in force while the object is opened, since that is when the filter
    // asks for the local address. Lifting it before the connect shows that the filter goes by what
    // it learned at the open.
    d.transport.SetQueryOverride(std::nullopt);
    EXPECT_EQ(d.sockets.Connect(*unknown.connection, Addr(kRemoteAddr, 80))->status(),
              STATUS_REMOTE_NOT_LISTENING);
    // An object the driver no longer knows (cleaned up).
    d.sockets.Close(*s.connection);
    EXPECT_EQ(d.sockets.Connect(*s.connection, Addr(kRemoteAddr, 80))->status(),
              STATUS_REMOTE_NOT_LISTENING);
    EXPECT_EQ(d.transport.received(kern::TDI_CONNECT), 0);
    EXPECT_TRUE(d.DrainType(kEventConnect).empty());
}

// The connect is held in the transport and then completed with each status in turn. The filter
// logs at completion, and the status picks the record type: STATUS_IO_TIMEOUT gives
// kEventConnectTimedOut, while the four unreachable statuses share kEventUnreachable.
TEST_F(TransportFilter, FailedConnectsAreLoggedByTheirStatus) {
    const struct {
        NTSTATUS status;
        uint32_t type;
    } cases[] = {
        {STATUS_IO_TIMEOUT, kEventConnectTimedOut},
        {STATUS_CANCELLED, kEventConnectAborted},
        {STATUS_CONNECTION_ABORTED, kEventConnectAborted},
        {STATUS_CONNECTION_RESET, kEventConnectRefused},
        {STATUS_CONNECTION_REFUSED, kEventConnectRefused},
        {STATUS_NETWORK_UNREACHABLE, kEventUnreachable},
        {STATUS_HOST_UNREACHABLE, kEventUnreachable},
        {STATUS_PROTOCOL_UNREACHABLE, kEventUnreachable},
        {STATUS_PORT_UNREACHABLE, kEventUnreachable},
        {STATUS_UNSUCCESSFUL, kEventFailed},
    };
    // With the second member set, the transport keeps the request pending, so the status that
    // counts is the one later given to CompletePending.
    d.transport.SetPlan(kern::TDI_CONNECT, {STATUS_SUCCESS, true});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        auto s = d.OpenTcp(app);
        auto call = d.sockets.Connect(*s.connection, Addr(kRemoteAddr, 80));
        EXPECT_EQ(call->dispatch_result, STATUS_PENDING);
        EXPECT_EQ(d.StateOf(*s.connection), kTcpSynSent);
        EXPECT_TRUE(d.DrainType(kEventConnect).empty());  // nothing logged before completion
        ASSERT_TRUE(d.transport.CompletePending(&call->request, c.status));
        EXPECT_EQ(call->status(), c.status);
        // Drain returns records of any type, unlike DrainType, so an additional record of another
        // type would also break the count of one.
        std::vector<Drained> records = d.Drain();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(+records[0].event.type, c.type);
        EXPECT_EQ(+records[0].event.status, c.status);
        // The decision stays "allowed" although the connect failed: it tells what the rules said,
        // while type and status tell what the network did.
        EXPECT_EQ(+records[0].event.decision, kDecisionAllowed);
        EXPECT_EQ(d.StateOf(*s.connection), kTcpUnknown);
        EXPECT_EQ(records[0].name, "/usr/bin/app");
    }
}

// The transport reports success, but the driver's record of the connection disappeared while the
// request was pending. The completion then turns the success into a failure, so the application
// never gets a connection that the filter can't track.
TEST_F(TransportFilter, ConnectWhoseEntryVanishedFails) {
    d.transport.SetPlan(kern::TDI_CONNECT, {STATUS_SUCCESS, true});
    auto s = d.OpenTcp(app);
    auto call = d.sockets.Connect(*s.connection, Addr(kRemoteAddr, 80));
    d.state.tables.objects->DropConnection(s.connection->object.key(), false);
    ASSERT_TRUE(d.transport.CompletePending(&call->request, STATUS_SUCCESS));
    EXPECT_EQ(call->status(), STATUS_REMOTE_NOT_LISTENING);
}

// Round n fails the nth pool allocation made during the connect. The sockets are opened before the
// failure is armed, so the count starts at the connect itself. A connect that makes fewer than n
// allocations succeeds, and its round is skipped.
TEST_F(TransportFilter, EveryAllocationFailureOnTheConnectPathFailsItCleanly) {
    bool out_of_memory_seen = false;
    for (uint64_t n = 1; n <= 8; ++n) {
        SCOPED_TRACE(n);
        // A successful connect in the round before left a logged record behind. Without this
        // drain, the check for an empty log further down would find it and blame the wrong round.
        d.Drain();
        auto s = d.OpenTcp(app);
        NTSTATUS status;
        {
            kern::ScopedPoolFailure fail;
            fail.FailNth(n);
            status = d.sockets.Connect(*s.connection, Addr(kRemoteAddr, 80))->status();
        }
        d.sockets.Close(*s.connection);
        d.sockets.Close(*s.address);
        if (status == STATUS_SUCCESS)
            continue;
        out_of_memory_seen |= status == STATUS_INSUFFICIENT_RESOURCES;
        EXPECT_TRUE(status == STATUS_INSUFFICIENT_RESOURCES ||
                    status == STATUS_REMOTE_NOT_LISTENING);
        EXPECT_TRUE(d.DrainType(kEventConnect).empty());
    }
    // Guards against an empty pass: if every round succeeded, or failed just with the other
    // status, the loop would have proved nothing about allocation failures being reported.
    EXPECT_TRUE(out_of_memory_seen);
}

// The open succeeds even though the address query returned an empty address, so the missing
// address shows up at the first send. That send fails with its own status, and its 10 bytes are
// neither logged nor added to the counters.
TEST_F(TransportFilter, ADatagramFromAnObjectWithoutLocalAddressIsDeniedUnlogged) {
    d.transport.SetQueryOverride(TransportAddress{});
    SimSocket& u = d.sockets.OpenAddress(app, 17, Addr(0, 5353));
    d.transport.SetQueryOverride(std::nullopt);
    ASSERT_EQ(u.open_status, STATUS_SUCCESS);
    d.Drain();
    EXPECT_EQ(d.sockets.SendDatagram(u, Addr(kRemoteAddr, 53), 10)->status(),
              STATUS_INVALID_ADDRESS);
    EXPECT_TRUE(d.Drain().empty());
    EXPECT_EQ(d.state.counters.Read().bytes_out, 0u);
}

// The start-up rule is still loaded and allows connects, so these refusals don't depend on the
// rules. The listen is turned away before it reaches the transport.
TEST_F(TransportFilter, ListenAndAcceptRequestsAreAlwaysRefused) {
    auto s = d.OpenTcp(app);
    EXPECT_EQ(d.sockets.Listen(*s.connection)->status(), STATUS_ACCESS_DENIED);
    EXPECT_EQ(d.sockets.Accept(*s.connection)->status(), STATUS_ACCESS_DENIED);
    EXPECT_EQ(d.transport.received(kern::TDI_LISTEN), 0);
}

TEST_F(TransportFilter, AssociationNeedsAValidAddressAndAKnownConnection) {
    SimSocket& a = d.sockets.OpenAddress(app, 6, Addr(0, 0));
    SimSocket& c = d.sockets.OpenConnection(app, 6);
    SimSocket invalid;  // never opened: no handle
    EXPECT_EQ(d.sockets.Associate(c, invalid)->status(), STATUS_ACCESS_DENIED);
    // A control object opens normally but is not a connection, so associating it fails even with
    // the valid address that works for the real connection below.
    SimSocket& ctl = d.sockets.OpenControl(app, 6);
    EXPECT_EQ(d.sockets.Associate(ctl, a)->status(), STATUS_ACCESS_DENIED);
    EXPECT_EQ(d.sockets.Associate(c, a)->status(), STATUS_SUCCESS);
    EXPECT_EQ(d.sockets.Disassociate(c)->status(), STATUS_SUCCESS);
    // Disassociating takes the address away again, which leaves the connection in the same
    // position as one that was never associated, and the connect is refused for that reason.
    EXPECT_EQ(d.sockets.Connect(c, Addr(kRemoteAddr, 80))->status(), STATUS_REMOTE_NOT_LISTENING);
}

TEST_F(TransportFilter, ObjectRecordsLiveFromOpenToCleanup) {
    const size_t before = d.state.tables.objects->size();
    auto s = d.OpenTcp(app);
    // Two records are added, one for the address object and one for the connection object. Closing
    // both has to bring the count back to its starting value.
    EXPECT_EQ(d.state.tables.objects->size(), before + 2);
    d.sockets.Close(*s.connection);
    d.sockets.Close(*s.address);
    EXPECT_EQ(d.state.tables.objects->size(), before);
    // A failed open leaves no record.
    d.transport.SetPlan(sim::kPlanCreate, {STATUS_INSUFFICIENT_RESOURCES});
    // The failing plan covers both opens. A record left by either would stay for good, since an
    // object that never opened gets no close to remove it.
    d.sockets.OpenAddress(app, 6, Addr(0, 0));
    d.sockets.OpenConnection(app, 6);
    EXPECT_EQ(d.state.tables.objects->size(), before);
}

// The filter does not wait for a pending address query: it fails the open with
// STATUS_UNSUCCESSFUL. The transport still holds the request, so whatever the answer touches must
// remain valid after the open has returned.
TEST_F(TransportFilter, AnAddressQueryThatDoesNotCompleteAtOnceFailsTheOpen) {
    d.transport.SetPlan(kern::TDI_QUERY_INFORMATION, {STATUS_SUCCESS, true});
    SimSocket& a = d.sockets.OpenAddress(app, 17, Addr(0, 53));
    EXPECT_EQ(a.open_status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(d.state.tables.objects->size(), 0u);
    // The late answer finds nothing to write to.
    ASSERT_EQ(d.transport.pending().size(), 1u);
    EXPECT_TRUE(d.transport.CompletePending(d.transport.pending()[0], STATUS_SUCCESS));

    d.transport.SetPlan(kern::TDI_QUERY_INFORMATION, {STATUS_INVALID_PARAMETER});
    // A query that fails at once is handled differently: the transport's own status becomes the
    // result of the open.
    EXPECT_EQ(d.sockets.OpenAddress(app, 17, Addr(0, 53)).open_status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(d.state.tables.objects->size(), 0u);
}

// The deny rule matches any protocol and direction, yet the dispatch-level call succeeds, so an
// untranslated request is not put to the rules either. The final count of one is that second call;
// the translated one was stopped in the filter.
TEST_F(TransportFilter, UserModeRequestsAreTranslatedAtPassiveLevelOnly) {
    d.LoadChain(0, {Rule(kActionDeny, -1, -1, kLogOn, "block")});
    auto s = d.OpenTcp(app);
    // Listen in its user-mode form: translated and refused.
    EXPECT_EQ(d.sockets.UserModeTdi(*s.connection, kern::TDI_LISTEN)->status(),
              STATUS_ACCESS_DENIED);
    // At dispatch level it is not translated and passes to the transport.
    EXPECT_EQ(d.sockets.UserModeTdi(*s.connection, kern::TDI_LISTEN, true)->status(),
              STATUS_SUCCESS);
    EXPECT_EQ(d.transport.received(kern::TDI_LISTEN), 1);
}

TEST_F(TransportFilter, FastSendEntryPointCountsAndSendsThroughTheFilter) {
    auto s = d.OpenTcp(app);
    auto q = d.sockets.QueryFastSend(*s.connection);
    ASSERT_EQ(q->status(), STATUS_SUCCESS);
    // The entry point handed out has to be the filter's own. Had the transport's pointer come
    // back, the 300 bytes would bypass the counters and fast_sent would grow instead of the count
    // of TDI_SEND requests.
    ASSERT_NE(q->request.fast_send, nullptr);
    EXPECT_EQ(d.sockets.FastSend(*s.connection, *q, 300), STATUS_SUCCESS);
    EXPECT_EQ(d.state.counters.Read().bytes_out, 300u);
    EXPECT_EQ(d.transport.received(kern::TDI_SEND), 1);
    EXPECT_EQ(d.transport.fast_sent(), 0u);  // the normal path, not the transport's shortcut
}

// Traffic on a connection matched by a kLogCount rule goes into two pairs of counters, the overall
// one and the counted one. With 100 sent, 40 received and 500 peeked, both pairs read 100 out and
// 40 in; peeked data stays in the transport and would otherwise be counted again when it is really
// received.
TEST_F(TransportFilter, SendsAndReceivesAreCounted) {
    d.LoadChain(0, {Rule(kActionAllow, -1, -1, kLogCount, "count all")});
    auto s = d.OpenTcp(app);
    ASSERT_EQ(d.sockets.Connect(*s.connection, Addr(kRemoteAddr, 80))->status(), STATUS_SUCCESS);
    d.sockets.Send(*s.connection, 100);
    d.sockets.Receive(*s.connection, 40);
    d.sockets.Receive(*s.connection, 500, kern::TDI_RECEIVE_PEEK);  // peeking counts nothing
    flt_counters c = d.state.counters.Read();
    EXPECT_EQ(c.bytes_out, 100u);
    EXPECT_EQ(c.bytes_in, 40u);
    EXPECT_EQ(c.counted_out, 100u);
    EXPECT_EQ(c.counted_in, 40u);
    // A counted connection ends with its summary.
    d.Drain();
    // Closing the connection is what writes the summary, with the totals gathered over its
    // lifetime. The drain before it clears out earlier records, so the one found here comes from
    // the close.
    d.sockets.Close(*s.connection);
    auto summary = d.DrainType(kEventPacket);
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(+summary[0].decision, kDecisionSummary);
    EXPECT_EQ(+summary[0].bytes_in, 40u);
    EXPECT_EQ(+summary[0].bytes_out, 100u);
}

}  // namespace
}  // namespace cv::drv::testing
