// Incoming connections, listening, datagrams, received data and disconnects
// through the driver's event callbacks, on the simulated transports.
#include "driver/dispatch/event_callbacks.h"

#include <gtest/gtest.h>

#include "common/tcp_states.h"
#include "driver/dispatch/packet_check.h"
#include "driver/kernel/clock.h"
#include "driver/tables/cleanup_thread.h"
#include "driver/tables/connection_table.h"
#include "tests/driver/sim_driver.h"

namespace cv::drv::testing {
namespace {

constexpr uint32_t kLoopback = Ip(127, 0, 0, 1);

class EventCallbacks : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running on a driver that did not
        // start.
        ASSERT_EQ(d.start_status, STATUS_SUCCESS);
        d.Name(app.pid, "/usr/bin/server");
    }
    // A TCP address object on the port with a connect callback, and a
    // connection object associated with it to accept on.
    SimDriver::TcpSocket Listener(uint32_t addr, uint16_t port) {
        SimSocket& a = d.sockets.OpenAddress(app, 6, Addr(addr, port));
        SimSocket& c = d.sockets.OpenConnection(app, 6);
        // The connection is tied to its address object before the handler is registered, so an
        // offer arriving afterwards finds a connection ready to accept on.
        d.sockets.Associate(c, a);
        EXPECT_EQ(d.sockets.SetEventHandler(a, kern::TDI_EVENT_CONNECT)->status(), STATUS_SUCCESS);
        a.callbacks.accept_on = &c.object;
        return {&a, &c};
    }

    // The order matters: the manual clock is installed before the driver is built and removed
    // after it is destroyed, so the driver never sees real time through it.
    kern::ManualClock clock;
    kern::ScopedClock scoped{clock};
    SimDriver d;
    SimProcess app{100, 1000};
};

// Walks an offered connection through the rule, the socket's callback and the accept. A denial by
// rule must stop it before the callback is called; a refusal by the socket comes after an allowing
// rule, so its record says failed but still carries the decision allowed.
TEST_F(EventCallbacks, IncomingConnections) {
    struct Case {
        const char* name;
        uint32_t action;
        bool socket_accepts;
        NTSTATUS accept_status;
        NTSTATUS offer_status;
        uint32_t record_type;
        uint32_t decision;
        int callback_calls;
        uint32_t tcp_state;
    } cases[] = {
        {"accepted", kActionAllow, true, STATUS_SUCCESS, STATUS_MORE_PROCESSING_REQUIRED,
         kEventConnect, kDecisionAllowed, 1, kTcpEstablishedIn},
        {"denied before the socket", kActionDeny, true, STATUS_SUCCESS, STATUS_CONNECTION_REFUSED,
         kEventConnect, kDecisionDenied, 0, kTcpUnknown},
        {"refused by the socket", kActionAllow, false, STATUS_SUCCESS, STATUS_CONNECTION_REFUSED,
         kEventFailed, kDecisionAllowed, 1, kTcpUnknown},
        {"accept fails", kActionAllow, true, STATUS_CONNECTION_RESET,
         STATUS_MORE_PROCESSING_REQUIRED, kEventConnect, kDecisionAllowed, 1, kTcpUnknown},
    };
    // Listeners of earlier cases stay open, so each case takes the next port, 8001 to 8004.
    uint16_t port = 8000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        d.LoadChain(0, {Rule(c.action, 6, kDirIn, kLogOn, "incoming")});
        auto l = Listener(0, ++port);
        // Without a connection to accept on, the simulated socket refuses the offer.
        if (!c.socket_accepts)
            l.address->callbacks.accept_on = nullptr;
        d.transport.SetPlan(sim::kPlanAccept, {c.accept_status});
        // Opening the listener writes a record of its own; dropping it leaves exactly the one
        // about the offer.
        d.Drain();
        auto offer = d.transport.OfferConnection(l.address->object, Addr(kRemoteAddr, 40000));
        EXPECT_EQ(offer.callback_status, c.offer_status);
        EXPECT_EQ(l.address->callbacks.calls[kern::TDI_EVENT_CONNECT], c.callback_calls);
        auto records = d.Drain();
        ASSERT_EQ(records.size(), 1u);
        const flt_event& e = records[0].event;
        // The unary plus hands the macro a copy of the value, so it does not bind a reference to a
        // field inside the record.
        EXPECT_EQ(+e.type, c.record_type);
        EXPECT_EQ(+e.decision, c.decision);
        EXPECT_EQ(+e.direction, kDirIn);
        EXPECT_EQ(+e.pid, 100);  // the listening object's creator
        EXPECT_EQ(+e.src.addr, kRemoteAddr);
        EXPECT_EQ(+e.dst.port, Port(port));
        if (c.record_type == kEventFailed) {
            EXPECT_EQ(+e.status, STATUS_CONNECTION_REFUSED);
        }
        EXPECT_EQ(d.StateOf(*l.connection), c.tcp_state);
        // An offer that was denied or refused has no accept request whose status could be
        // compared.
        if (offer.accept != nullptr) {
            EXPECT_EQ(l.address->callbacks.last_accept->status(), c.accept_status);
        }
    }
}

TEST_F(EventCallbacks, AnIncomingConnectionIsRecordedAtTheAddressItReached) {
    d.LoadChain(0, {Rule(kActionAllow, 6, kDirIn, kLogOn, "incoming")});
    // Differs from the zero address the listener is opened on, so the record shows which of the
    // two the driver used.
    constexpr uint32_t kReached = Ip(10, 77, 0, 1);
    struct Case {
        const char* name;
        // An empty address means the transport did not say where the connection arrived, and the
        // record then keeps the listener's zero address.
        kern::TransportAddress told;
        uint32_t destination;
        uint16_t remote_port;  // one per case: the last case's closed entry stays listed
    } cases[] = {
        {"told by the transport", Addr(kReached, 8090), kReached, 40000},
        {"not told: the listener's own", {}, 0, 40001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto l = Listener(0, 8090);  // on every address
        d.Drain();
        auto offer = d.transport.OfferConnection(l.address->object,
                                                 Addr(kRemoteAddr, c.remote_port), c.told);
        ASSERT_NE(offer.accept, nullptr);
        auto records = d.Drain();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(+records[0].event.dst.addr, c.destination);
        EXPECT_EQ(+records[0].event.dst.port, Port(8090));
        EXPECT_EQ(d.StateOf(*l.connection), kTcpEstablishedIn);
        // Not told, the entry moves to the address the local-address query
        // finds, whenever its work item runs: only a told address is looked up.
        if (c.destination != 0) {
            EXPECT_EQ(d.state.tables.connections->GetConnectionState(
                          c.destination, Port(8090), kRemoteAddr, Port(c.remote_port)),
                      kTcpEstablishedIn);
        }
        // Both cases listen on port 8090, so the sockets are closed before the next case opens its
        // own.
        d.sockets.Close(*l.connection);
        d.sockets.Close(*l.address);
    }
}

// The socket says yes but names a connection the driver has no entry for. The driver must fail the
// accept and turn the socket's consent into a refusal for the transport.
TEST_F(EventCallbacks, AcceptOnAConnectionTheDriverDoesNotKnowIsRefused) {
    auto l = Listener(0, 8080);
    SimSocket stranger;  // never opened through the filter
    l.address->callbacks.accept_on = &stranger.object;
    auto offer = d.transport.OfferConnection(l.address->object, Addr(kRemoteAddr, 40000));
    EXPECT_EQ(offer.callback_status, STATUS_CONNECTION_REFUSED);
    EXPECT_EQ(offer.accept, nullptr);
    EXPECT_EQ(l.address->callbacks.last_accept->status(), STATUS_UNSUCCESSFUL);
    auto records = d.DrainType(kEventFailed);
    ASSERT_EQ(records.size(), 1u);
    // The record carries a different status from the one the transport receives: more processing
    // required here, connection refused there.
    EXPECT_EQ(+records[0].status, STATUS_MORE_PROCESSING_REQUIRED);
}

// The listen entry is made when the connect callback is registered and goes away when it is
// removed. Start and stop each write one record, except on the loopback address.
TEST_F(EventCallbacks, ListeningIsTrackedAndLogged) {
    d.Drain();
    auto any = Listener(0, 8080);
    Listener(kLoopback, 8081);
    auto started = d.DrainType(kEventListenStart);
    ASSERT_EQ(started.size(), 1u);  // none for 127.0.0.1
    EXPECT_EQ(+started[0].pid, 100);
    EXPECT_EQ(+started[0].protocol, 6u);
    EXPECT_EQ(+started[0].src.port, Port(8080));
    // The table is searched with the port in network order, as the address object holds it.
    EXPECT_TRUE(d.state.tables.listens->FindListen(0, Port(8080), 6));
    // A second registration while listening is denied.
    EXPECT_EQ(d.sockets.SetEventHandler(*any.address, kern::TDI_EVENT_CONNECT)->status(),
              STATUS_ACCESS_DENIED);
    // The last argument turns the call into a removal of the callback.
    EXPECT_EQ(d.sockets.SetEventHandler(*any.address, kern::TDI_EVENT_CONNECT, true)->status(),
              STATUS_SUCCESS);
    auto stopped = d.DrainType(kEventListenStop);
    ASSERT_EQ(stopped.size(), 1u);
    // The stop record names no process, unlike the start record, which has pid 100.
    EXPECT_EQ(+stopped[0].pid, -1);
    EXPECT_FALSE(d.state.tables.listens->FindListen(0, Port(8080), 6));
    // Objects the driver does not know: registering is denied, removing passes.
    SimSocket& ctl = d.sockets.OpenControl(app, 6);
    EXPECT_EQ(d.sockets.SetEventHandler(ctl, kern::TDI_EVENT_RECEIVE)->status(),
              STATUS_ACCESS_DENIED);
    EXPECT_EQ(d.sockets.SetEventHandler(ctl, kern::TDI_EVENT_RECEIVE, true)->status(),
              STATUS_SUCCESS);
}

TEST_F(EventCallbacks, CallbacksAreReplacedByTheDriversAndChainedDatagramsByNone) {
    SimSocket& u = d.sockets.OpenAddress(app, 17, Addr(0, 53));
    for (uint32_t type = 0; type < kern::kTdiEventTypes; ++type) {
        // The status is ignored, because some types are refused here; what counts is the handler
        // and context that reached the transport.
        d.sockets.SetEventHandler(u, type);
        auto reg = d.transport.registration(u.object, type);
        SCOPED_TRACE(type);
        switch (type) {
            case kern::TDI_EVENT_ERROR:
            case kern::TDI_EVENT_SEND_POSSIBLE:
            case kern::TDI_EVENT_ERROR_EX:
                EXPECT_EQ(reg.context, &u);  // left to the socket
                break;
            // Chained datagrams are registered with no handler at all, so the transport has no
            // chained callback that could deliver data past the driver's datagram callback.
            case kern::TDI_EVENT_CHAINED_RECEIVE_DATAGRAM:
                EXPECT_EQ(reg.handler, nullptr);
                break;
            case kern::TDI_EVENT_CONNECT:  // a datagram object listens already
                EXPECT_EQ(reg.handler, nullptr);
                break;
            default:
                EXPECT_EQ(reg.handler, DriverEventCallback(type));
                // The driver's callback needs a context of its own; were the socket's passed on
                // unchanged, it would be taken for the driver's.
                EXPECT_NE(reg.context, &u);
        }
    }
    // Types outside the table pass unchanged.
    EXPECT_EQ(d.sockets.SetEventHandler(u, 11)->status(), STATUS_SUCCESS);
}

// Sends one datagram and takes in two, one through the event callback and one through a receive
// request, under each rule. Hence the factor 2 on the incoming counters and the three records.
TEST_F(EventCallbacks, DatagramsAreDecidedLoggedAndCountedByLogMode) {
    struct Case {
        const char* name;
        uint32_t action;
        uint32_t log;
        bool records;
        uint32_t bytes_field;  // bytes_in / bytes_out of the record
        uint64_t global;       // global counter growth per datagram
        uint64_t counted;      // COUNT counter growth per datagram
    } cases[] = {
        {"allow, not logged", kActionAllow, kLogNone, false, 0, 0, 0},
        {"allow, logged", kActionAllow, kLogOn, true, kNotCounted, 100, 0},
        {"allow, counted", kActionAllow, kLogCount, true, 100, 100, 100},
        {"deny, logged", kActionDeny, kLogOn, true, kNotCounted, 100, 0},
    };
    SimSocket& u = d.sockets.OpenAddress(app, 17, Addr(0, 5353));
    d.sockets.SetEventHandler(u, kern::TDI_EVENT_RECEIVE_DATAGRAM);
    // The receive request carries no sender of its own, so the transport is told which source to
    // report when it completes one.
    d.transport.SetDatagramSource(Addr(kRemoteAddr, 53));
    const std::vector<uint8_t> payload(100, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        d.LoadChain(0, {Rule(c.action, 17, kDirAny, c.log, "dns")});
        d.Drain();
        const bool allowed = c.action == kActionAllow;
        // Counters run on from case to case, so growth is measured against a reading taken before
        // the traffic.
        flt_counters before = d.state.counters.Read();

        auto sent = d.sockets.SendDatagram(u, Addr(kRemoteAddr, 53), 100);
        // A denial looks different on each path: invalid address for a send, data not accepted for
        // the callback, access denied for a receive request.
        EXPECT_EQ(sent->status(), allowed ? STATUS_SUCCESS : STATUS_INVALID_ADDRESS);
        const int calls = u.callbacks.calls[kern::TDI_EVENT_RECEIVE_DATAGRAM];
        EXPECT_EQ(d.transport.IndicateDatagram(u.object, Addr(kRemoteAddr, 53), payload),
                  allowed ? STATUS_SUCCESS : STATUS_DATA_NOT_ACCEPTED);
        EXPECT_EQ(u.callbacks.calls[kern::TDI_EVENT_RECEIVE_DATAGRAM] - calls, allowed ? 1 : 0);
        auto received = d.sockets.ReceiveDatagram(u, 100);
        EXPECT_EQ(received->status(), allowed ? STATUS_SUCCESS : STATUS_ACCESS_DENIED);

        auto records = d.DrainType(kEventDatagram);
        // The records come in the order of the calls: the send, the callback, the receive request.
        ASSERT_EQ(records.size(), c.records ? 3u : 0u);
        if (c.records) {
            EXPECT_EQ(+records[0].direction, kDirOut);
            EXPECT_EQ(+records[0].bytes_out, c.bytes_field);
            EXPECT_EQ(+records[0].dst.port, Port(53));
            EXPECT_EQ(+records[1].direction, kDirIn);
            EXPECT_EQ(+records[1].bytes_in, c.bytes_field);
            EXPECT_EQ(+records[1].src.addr, kRemoteAddr);
            EXPECT_EQ(+records[2].bytes_in, c.bytes_field);
            EXPECT_EQ(+records[0].decision, allowed ? kDecisionAllowed : kDecisionDenied);
        }
        flt_counters after = d.state.counters.Read();
        EXPECT_EQ(after.bytes_out - before.bytes_out, c.global);
        EXPECT_EQ(after.bytes_in - before.bytes_in, 2 * c.global);
        EXPECT_EQ(after.counted_out - before.counted_out, c.counted);
        EXPECT_EQ(after.counted_in - before.counted_in, 2 * c.counted);
    }
}

TEST_F(EventCallbacks, ReceivedDataIsCountedOnEveryPath) {
    SimSocket& a = d.sockets.OpenAddress(app, 6, Addr(0, 0));
    SimSocket& c = d.sockets.OpenConnection(app, 6);
    d.sockets.Associate(c, a);
    d.sockets.Connect(c, Addr(kRemoteAddr, 80));
    d.sockets.SetEventHandler(a, kern::TDI_EVENT_RECEIVE);
    d.sockets.SetEventHandler(a, kern::TDI_EVENT_RECEIVE_EXPEDITED);
    d.sockets.SetEventHandler(a, kern::TDI_EVENT_CHAINED_RECEIVE);
    // Of the 50 bytes announced the socket takes 10 in the callback and asks for the other 40 with
    // a request, so both parts have to be counted, and neither of them twice.
    a.callbacks.take = 10;
    a.callbacks.request_rest = true;
    EXPECT_EQ(d.transport.IndicateReceive(c.object, 10, 50), STATUS_MORE_PROCESSING_REQUIRED);
    // The socket must get back its own connection context and not the one the driver uses between
    // itself and the transport.
    EXPECT_EQ(a.callbacks.last_connection_context, &c);
    EXPECT_EQ(d.state.counters.Read().bytes_in, 50u);  // 10 taken, 40 by the request
    d.transport.IndicateReceive(c.object, 5, 5, true);
    d.transport.IndicateChainedReceive(c.object, 30);
    // 50 so far, then 5 and 30 through the other two callbacks, make 85.
    EXPECT_EQ(d.state.counters.Read().bytes_in, 85u);
    // A NOLOG rule leaves datagrams uncounted while TCP data is always counted.
    d.LoadChain(0, {Rule(kActionAllow, -1, -1, kLogNone, "quiet")});
    SimSocket& u = d.sockets.OpenAddress(app, 17, Addr(0, 5353));
    d.sockets.SendDatagram(u, Addr(kRemoteAddr, 53), 70);
    d.sockets.Send(c, 20);
    // The 70 bytes of the datagram are missing from the total because of the quiet rule; the 20
    // sent over TCP are there despite it.
    EXPECT_EQ(d.state.counters.Read().bytes_out, 20u);
}

// Follows three ways of closing through the connection states. Each runs on a new connection, but
// all share one address object and so one disconnect callback.
TEST_F(EventCallbacks, DisconnectsMoveTheConnectionState) {
    SimSocket& a = d.sockets.OpenAddress(app, 6, Addr(0, 0));
    d.sockets.SetEventHandler(a, kern::TDI_EVENT_DISCONNECT);
    auto connect = [&] {
        SimSocket& c = d.sockets.OpenConnection(app, 6);
        d.sockets.Associate(c, a);
        EXPECT_EQ(d.sockets.Connect(c, Addr(kRemoteAddr, 80))->status(), STATUS_SUCCESS);
        return &c;
    };
    // Local graceful close, then the peer's.
    SimSocket* c = connect();
    // The second value holds the disconnect back until CompletePending, which makes the state
    // between request and completion visible. The plan stays in force for the second connection as
    // well.
    d.transport.SetPlan(kern::TDI_DISCONNECT, {STATUS_SUCCESS, true});
    auto call = d.sockets.Disconnect(*c, kern::TDI_DISCONNECT_RELEASE);
    EXPECT_EQ(d.StateOf(*c), kTcpFinWait1);
    d.transport.CompletePending(&call->request, STATUS_SUCCESS);
    EXPECT_EQ(d.StateOf(*c), kTcpFinWait2);
    d.transport.IndicateDisconnect(c->object, kern::TDI_DISCONNECT_RELEASE);
    EXPECT_EQ(d.StateOf(*c), kTcpTimeWait);
    // The state was moved by the driver's own callback, which must still pass the event on to the
    // socket, once.
    EXPECT_EQ(a.callbacks.calls[kern::TDI_EVENT_DISCONNECT], 1);
    // The peer closes first.
    c = connect();
    d.transport.IndicateDisconnect(c->object, kern::TDI_DISCONNECT_RELEASE);
    EXPECT_EQ(d.StateOf(*c), kTcpCloseWait);
    call = d.sockets.Disconnect(*c, kern::TDI_DISCONNECT_RELEASE);
    // The peer has closed already, so the local close goes to last-ack and its completion ends the
    // connection, without the wait for the peer seen above.
    EXPECT_EQ(d.StateOf(*c), kTcpLastAck);
    d.transport.CompletePending(&call->request, STATUS_SUCCESS);
    EXPECT_EQ(d.StateOf(*c), kTcpUnknown);
    // Abortive from the peer.
    c = connect();
    d.transport.IndicateDisconnect(c->object, kern::TDI_DISCONNECT_ABORT);
    // An abort skips the closing states: the connection is unknown at once.
    EXPECT_EQ(d.StateOf(*c), kTcpUnknown);
}

// A closed connection stays listed for a while so that stray packets still match it. The packet is
// forwarded both times; what tells a match from a miss is the record written after the entry is
// gone.
TEST_F(EventCallbacks, ALateAckFitsFiveSecondsAfterTheCloseButNotTwentyFive) {
    d.OpenClient();
    auto s = d.OpenTcp(app);
    ASSERT_EQ(d.sockets.Connect(*s.connection, Addr(kRemoteAddr, 80))->status(), STATUS_SUCCESS);
    // Read while the connection is still open, as the packet built later needs the port it used.
    const TransportAddress local = d.transport.local_address(s.connection->object);
    d.transport.SetPlan(kern::TDI_DISCONNECT, {STATUS_SUCCESS});
    d.sockets.Disconnect(*s.connection, kern::TDI_DISCONNECT_ABORT);  // closed at once
    kern::KernelEvent& walked = d.state.tables.connections->cleanup().walk_done();
    // Waiting for this walk first keeps the later Wait from being satisfied by it, and the drain
    // that follows removes the records of the close.
    walked.Wait();  // the close woke the cleanup thread
    d.Drain();

    // An incoming ACK from the remote end of the closed connection.
    std::vector<uint8_t> ack(40, 0);
    // A bare 20-byte IPv4 header and a 20-byte TCP header: version 4 with five words, total length
    // 40, protocol 6. The addresses start at 12 and 16, the ports at 20 and 22, and 0x10 in byte
    // 33 is the ACK flag. Values already in network order are copied as they are.
    ack[0] = 0x45;
    ack[3] = 40;
    ack[9] = 6;
    const uint32_t remote = kRemoteAddr, host = local.addr_net();
    std::memcpy(&ack[12], &remote, 4);
    std::memcpy(&ack[16], &host, 4);
    const uint16_t sport = Port(80), dport = local.port_net();
    std::memcpy(&ack[20], &sport, 2);
    std::memcpy(&ack[22], &dport, 2);
    ack[33] = 0x10;

    // The clock counts in units of 100 ns, so 50,000,000 is 5 s, and the later step of 200,000,000
    // adds 20 s.
    clock.Advance(50'000'000);  // 5 s
    EXPECT_EQ(CheckIpPacket(d.state, ack, false), PF_FORWARD);
    EXPECT_TRUE(d.Drain().empty());

    clock.Advance(200'000'000);  // 25 s after the close
    // Moving the clock removes nothing by itself; the test waits until the cleanup thread has
    // walked the table at the new time.
    walked.Wait();
    EXPECT_EQ(CheckIpPacket(d.state, ack, false), PF_FORWARD);
    auto records = d.DrainType(kEventPacket);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(+records[0].decision, kDecisionPassed);
    EXPECT_EQ(+records[0].tcp_state, kTcpUnknown);
}

}  // namespace
}  // namespace cv::drv::testing
