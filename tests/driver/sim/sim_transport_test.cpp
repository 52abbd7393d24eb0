// The simulated socket layer and transport on their own, with no filter between them.
#include "driver/sim/sim_transport.h"

#include <gtest/gtest.h>

#include "driver/kernel/caller_identity.h"
#include "driver/sim/sim_socket_layer.h"

namespace cv::sim {
namespace {

// Addresses keep their first octet in the lowest byte: 0x0A is the 10 and the top byte 0x02 is the
// final 2.
constexpr uint32_t kHost = 0x0200000A;    // 10.0.0.2
constexpr uint32_t kRemote = 0x0500000A;  // 10.0.0.5
// Ports are byte-swapped as well: 80 is 0x0050, stored as 0x5000.
constexpr uint16_t kPort80 = 0x5000;

// io comes first because the transport and the socket layer are both built on it, and members are
// destroyed in reverse order.
struct SimFixture : ::testing::Test {
    kern::IoManager io;
    SimTransport transport{io, kHost};
    SimSocketLayer sockets{io};
    SimProcess proc{4242, 1000};
};

TEST_F(SimFixture, AddressObjectGetsAnEphemeralPort) {
    SimSocket& a = sockets.OpenAddress(proc, 6, TransportAddress::Ipv4(0, 0));
    EXPECT_EQ(a.open_status, STATUS_SUCCESS);
    auto q = sockets.QueryAddress(a);
    ASSERT_TRUE(q->done());
    // 0x00C0 is 0xC000 with its bytes swapped. Only the port is filled in; the address stays 0 as
    // it was opened.
    EXPECT_EQ(q->request.tdi.query_address, TransportAddress::Ipv4(0, 0x00C0));  // 49152
}

TEST_F(SimFixture, ConnectCompletesWhenTheTestSays) {
    SimSocket& a = sockets.OpenAddress(proc, 6, TransportAddress::Ipv4(0, 0));
    SimSocket& c = sockets.OpenConnection(proc, 6);
    EXPECT_EQ(sockets.Associate(c, a)->status(), STATUS_SUCCESS);
    // The true in the plan keeps the connect pending, so its result is the status later given to
    // CompletePending(), not the one in the plan.
    transport.SetPlan(kern::TDI_CONNECT, {STATUS_SUCCESS, true});
    auto call = sockets.Connect(c, TransportAddress::Ipv4(kRemote, kPort80));
    EXPECT_EQ(call->dispatch_result, STATUS_PENDING);
    EXPECT_FALSE(call->done());
    // The transport holds the caller's own request, not a copy, which is why the test can complete
    // it through call->request.
    ASSERT_EQ(transport.pending_of(kern::TDI_CONNECT), &call->request);
    EXPECT_TRUE(transport.CompletePending(&call->request, STATUS_CONNECTION_REFUSED));
    EXPECT_EQ(call->status(), STATUS_CONNECTION_REFUSED);
    // Once completed, a request is no longer pending, so a second completion is turned down.
    EXPECT_FALSE(transport.CompletePending(&call->request, STATUS_SUCCESS));
    // The connection reports the host's address with the address object's port.
    EXPECT_EQ(transport.local_address(c.object), TransportAddress::Ipv4(kHost, 0x00C0));
}

TEST_F(SimFixture, ClosingCancelsPendingCalls) {
    SimSocket& c = sockets.OpenConnection(proc, 6);
    transport.SetPlan(kern::TDI_RECEIVE, {STATUS_SUCCESS, true});
    auto call = sockets.Receive(c, 100);
    EXPECT_FALSE(call->done());
    // Closing completes the receive itself; the test never calls CompletePending() here.
    sockets.Close(c);
    EXPECT_EQ(call->status(), STATUS_CANCELLED);
    EXPECT_TRUE(transport.pending().empty());
}

TEST_F(SimFixture, IncomingConnectionIsAcceptedByTheSocketCallback) {
    SimSocket& a = sockets.OpenAddress(proc, 6, TransportAddress::Ipv4(0, kPort80));
    SimSocket& c = sockets.OpenConnection(proc, 6);
    // No callback registered: the transport refuses.
    EXPECT_EQ(transport.OfferConnection(a.object, TransportAddress::Ipv4(kRemote, 0x3412))
                  .callback_status,
              STATUS_CONNECTION_REFUSED);
    EXPECT_EQ(sockets.SetEventHandler(a, kern::TDI_EVENT_CONNECT)->status(), STATUS_SUCCESS);
    // Tells the socket callback which connection object should take the offer. It must be set
    // before the offer is made.
    a.callbacks.accept_on = &c.object;
    auto offer = transport.OfferConnection(a.object, TransportAddress::Ipv4(kRemote, 0x3412));
    // This status means the callback answered with an accept request of its own, which last_accept
    // then shows as completed.
    EXPECT_EQ(offer.callback_status, STATUS_MORE_PROCESSING_REQUIRED);
    ASSERT_NE(a.callbacks.last_accept, nullptr);
    EXPECT_EQ(a.callbacks.last_accept->status(), STATUS_SUCCESS);
    // One call, not two: the first offer was refused before a handler existed.
    EXPECT_EQ(a.callbacks.calls[kern::TDI_EVENT_CONNECT], 1);
    EXPECT_EQ(a.callbacks.last_remote, TransportAddress::Ipv4(kRemote, 0x3412));
}

TEST_F(SimFixture, DatagramsAndReceivesReachTheSocketCallbacks) {
    SimSocket& u = sockets.OpenAddress(proc, 17, TransportAddress::Ipv4(0, 0x3500));
    sockets.SetEventHandler(u, kern::TDI_EVENT_RECEIVE_DATAGRAM);
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(transport.IndicateDatagram(u.object, TransportAddress::Ipv4(kRemote, 0x3500), data),
              STATUS_SUCCESS);
    EXPECT_EQ(u.callbacks.last_indicated, 5u);

    SimSocket& a = sockets.OpenAddress(proc, 6, TransportAddress::Ipv4(0, 0));
    SimSocket& c = sockets.OpenConnection(proc, 6);
    sockets.Associate(c, a);
    // The handler sits on the address object while data is indicated on the connection, so the
    // association above is what links them.
    sockets.SetEventHandler(a, kern::TDI_EVENT_RECEIVE);
    // The callback takes 10 of the 50 bytes and requests the rest, so the receive it issues
    // completes with 50 - 10 = 40.
    a.callbacks.take = 10;
    a.callbacks.request_rest = true;
    EXPECT_EQ(transport.IndicateReceive(c.object, 10, 50), STATUS_MORE_PROCESSING_REQUIRED);
    ASSERT_NE(a.callbacks.last_receive, nullptr);
    EXPECT_EQ(a.callbacks.last_receive->information(), 40u);
    // The context handed to the callback identifies the connection's socket, although the callback
    // belongs to the address object.
    EXPECT_EQ(a.callbacks.last_connection_context, &c);
}

TEST_F(SimFixture, CallsCarryTheProcessIdentityAndFastSendCompletes) {
    SimSocket& c = sockets.OpenConnection(proc, 6);
    auto q = sockets.QueryFastSend(c);
    // The fast send below goes through the routine this query returned, so the test stops here if
    // there is none.
    ASSERT_NE(q->request.fast_send, nullptr);
    EXPECT_EQ(sockets.FastSend(c, *q, 77), STATUS_SUCCESS);
    EXPECT_EQ(transport.fast_sent(), 77u);
    EXPECT_EQ(kern::CurrentProcessId(), 0u);  // restored after each call
    EXPECT_EQ(proc.TokenUser().size(), 8u + 16u);
}

}  // namespace
}  // namespace cv::sim
