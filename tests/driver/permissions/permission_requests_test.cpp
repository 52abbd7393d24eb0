// Held connects and name requests on the simulated transports.
#include "driver/permissions/permission_requests.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/tcp_states.h"
#include "driver/dispatch/request_handlers.h"
#include "driver/kernel/clock.h"
#include "tests/driver/sim_driver.h"

namespace cv::drv::testing {
namespace {

// A driver whose client is open and whose app already has a name, so that opening a socket does
// not wait for one and only the rules decide about a connect.
class PermissionRequests : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(d.start_status, STATUS_SUCCESS);
        d.OpenClient();
        d.Name(app.pid, "/usr/bin/app");
    }
    // A TCP connect to the remote, through a fresh socket.
    SimCallPtr ConnectFrom(const SimProcess& p, uint16_t port = 80) {
        auto s = d.OpenTcp(p);
        // Kept so that a test can check or close the socket behind the newest connect. Copy it
        // before the next call, which overwrites it.
        last = s;
        return d.sockets.Connect(*s.connection, Addr(kRemoteAddr, port));
    }

    SimDriver d;
    SimProcess app{100, 1000};
    SimDriver::TcpSocket last{};
};

// The cases show that holding takes an allowing rule of chain 0 that is logged or counted and
// whose name begins with a known prefix: "allowall2" is held, "allowal" is not. The same kind of
// rule in a process's own chain lets the connect through.
TEST_F(PermissionRequests, WhichConnectsAreHeld) {
    struct Case {
        const char* name;
        flt_rule rule;
        bool own_chain;
        bool held;
    } cases[] = {
        {"allowall", Rule(kActionAllow, 6, kDirOut, kLogOn, "allowall"), false, true},
        {"allow rule in denyall", Rule(kActionAllow, 6, kDirOut, kLogOn, "denyall:2"), false, true},
        {"no separator", Rule(kActionAllow, 6, kDirOut, kLogOn, "allowall2"), false, true},
        {"localnet, counted", Rule(kActionAllow, -1, -1, kLogCount, "localnet:1"), false, true},
        {"localnet, own chain", Rule(kActionAllow, 6, kDirOut, kLogOn, "localnet:3"), true, false},
        {"not logged", Rule(kActionAllow, 6, kDirOut, kLogNone, "allowall:1"), false, false},
        {"other name", Rule(kActionAllow, 6, kDirOut, kLogOn, "allowal"), false, false},
        {"denied", Rule(kActionDeny, 6, kDirOut, kLogOn, "denyall:1"), false, false},
    };
    // Each case gets a new pid and path, such as 201 and /opt/app201, so nothing decided for an
    // earlier process carries over.
    uint32_t pid = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimProcess p{++pid, 1000};
        std::string path = "/opt/app" + std::to_string(pid);
        if (c.own_chain) {
            d.LoadChain(1, {c.rule}, path.c_str());
        } else {
            d.LoadChain(0, {c.rule});
        }
        // Named only now, so the chain for this path is loaded by the time the name arrives.
        d.Name(p.pid, path);
        // The counter runs on across the cases, so only its growth is checked: one set for a held
        // connect, none otherwise.
        const int sets = d.host.sets[static_cast<int>(NamedEvent::Requester)];
        auto call = ConnectFrom(p);
        // A connect that is not held has finished when Connect returns, whether it was allowed or
        // denied.
        EXPECT_EQ(!call->done(), c.held);
        EXPECT_EQ(d.host.sets[static_cast<int>(NamedEvent::Requester)] - sets, c.held ? 1 : 0);
        auto request = d.GetRequest();
        ASSERT_EQ(request.has_value(), c.held);
        if (c.held) {
            // The unary plus passes a promoted copy, so the check binds no reference to the
            // record's field and prints a number.
            EXPECT_EQ(+request->event.type, kEventConnect);
            EXPECT_EQ(+request->event.direction, kDirOut);
            EXPECT_EQ(+request->event.protocol, 6u);
            EXPECT_EQ(+request->event.chain, 0u);
            EXPECT_STREQ(request->event.rule_name, c.rule.name);
            EXPECT_STREQ(request->name, path.c_str());
            // The transport has not seen the connect yet, but the connection already counts as
            // trying to connect.
            EXPECT_EQ(d.transport.received(kern::TDI_CONNECT), 0);
            EXPECT_EQ(d.StateOf(*last.connection), kTcpSynSent);
            // Without an answer the same request comes back.
            EXPECT_EQ(d.GetRequest()->id, request->id);
            // Closing the socket ends the held connect, which leaves nothing held for the next
            // case.
            d.sockets.Close(*last.connection);
            EXPECT_EQ(call->status(), STATUS_CANCELLED);
        }
        // Removes the chain and the log records of this case, so the next one starts empty.
        d.state.chains.ClearChain(1);
        d.Drain();
    }
}

TEST_F(PermissionRequests, AnswersAreMatchedByIdAndHeldConnectsGoOldestFirst) {
    d.LoadChain(0, {Rule(kActionAllow, 6, kDirOut, kLogOn, "allowall")});
    auto first = ConnectFrom(app, 80);
    auto first_socket = last;
    auto second = ConnectFrom(app, 443);
    auto r1 = d.GetRequest();
    ASSERT_TRUE(r1);
    EXPECT_EQ(+r1->id, 0xFFFFFFFFu);  // ids count from -1 after each open
    EXPECT_EQ(+r1->event.dst.port, Port(80));

    // The second one answered first: the first stays the oldest.
    EXPECT_EQ(d.SetAnswer(r1->id + 1, kAnswerDeny), STATUS_SUCCESS);
    // The second connect has the next id: 0xFFFFFFFF + 1 wraps to 0. To the application a denial
    // looks like a remote that does not listen.
    EXPECT_EQ(second->status(), STATUS_REMOTE_NOT_LISTENING);
    EXPECT_EQ(d.StateOf(*last.connection), kTcpUnknown);
    auto denied = d.DrainType(kEventConnect);
    ASSERT_EQ(denied.size(), 1u);
    EXPECT_EQ(+denied[0].decision, kDecisionDenied);
    EXPECT_EQ(+denied[0].dst.port, Port(443));
    EXPECT_EQ(d.GetRequest()->id, r1->id);

    // An answer for an id that is not held changes nothing.
    EXPECT_EQ(d.SetAnswer(1234, kAnswerDeny), STATUS_SUCCESS);
    EXPECT_FALSE(first->done());

    // Allowed: it goes down and is logged as allowed when it completes.
    d.transport.SetPlan(kern::TDI_CONNECT, {STATUS_SUCCESS, true});
    // The plan leaves the connect pending in the transport. It is no longer held, so no request is
    // offered, and with the outcome still open there is no log record yet.
    EXPECT_EQ(d.SetAnswer(r1->id, 1), STATUS_SUCCESS);
    EXPECT_FALSE(d.GetRequest());
    EXPECT_TRUE(d.DrainType(kEventConnect).empty());
    // Only the completion from below writes the record and makes the connection established.
    ASSERT_TRUE(d.transport.CompletePending(&first->request, STATUS_SUCCESS));
    EXPECT_EQ(first->status(), STATUS_SUCCESS);
    auto allowed = d.DrainType(kEventConnect);
    ASSERT_EQ(allowed.size(), 1u);
    EXPECT_EQ(+allowed[0].decision, kDecisionAllowed);
    EXPECT_EQ(d.StateOf(*first_socket.connection), kTcpEstablishedOut);
}

TEST_F(PermissionRequests, ClosingTheControlDeviceReleasesHeldConnectsAsAllowed) {
    d.LoadChain(0, {Rule(kActionAllow, 6, kDirOut, kLogOn, "allowall")});
    auto a = ConnectFrom(app, 80);
    auto b = ConnectFrom(app, 81);
    // The close sends both connects on without an answer, and the default plan of the transport
    // lets them succeed.
    d.CloseClient();
    EXPECT_EQ(a->status(), STATUS_SUCCESS);
    EXPECT_EQ(b->status(), STATUS_SUCCESS);
    auto records = d.DrainType(kEventConnect);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(+records[0].decision, kDecisionAllowed);
    // Closed after having been open: nothing is held any more.
    auto c = ConnectFrom(app, 82);
    EXPECT_EQ(c->status(), STATUS_SUCCESS);
}

TEST_F(PermissionRequests, AHoldThatComesAfterTheCloseLetsTheConnectGoOn) {
    // The client may close between the decision to hold a connect and its hold.
    auto s = d.OpenTcp(app);
    d.CloseClient();
    // The request is built by hand, because a connect through the socket would see that the client
    // is gone and never try the hold.
    kern::Request request;
    request.minor = kern::TDI_CONNECT;
    request.file_object = &s.connection->object;
    request.tdi.remote = Addr(kRemoteAddr, 80);
    // Passed on with the completion routine that will log it; the test does not free it.
    auto* record = kern::PoolNew<DecisionRecord>();
    ASSERT_NE(record, nullptr);
    record->record.type = kEventConnect;
    HoldConnect(d.state, *d.filter_driver.filters[0], request, &ConnectCompleted, record);
    // The hold is refused, so the connect goes down within the call and its completion logs it as
    // allowed.
    EXPECT_EQ(d.transport.received(kern::TDI_CONNECT), 1);
    EXPECT_TRUE(request.completed());
    EXPECT_FALSE(d.GetRequest());
    auto records = d.DrainType(kEventConnect);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(+records[0].decision, kDecisionAllowed);
}

TEST_F(PermissionRequests, ACancelledHeldConnectIsCompletedAsCancelled) {
    d.LoadChain(0, {Rule(kActionAllow, 6, kDirOut, kLogOn, "allowall")});
    auto call = ConnectFrom(app);
    // True because the hold had installed a cancel routine.
    EXPECT_TRUE(d.sockets.Cancel(call));
    EXPECT_EQ(call->status(), STATUS_CANCELLED);
    EXPECT_EQ(call->request.completion_count(), 1);
    EXPECT_FALSE(d.GetRequest());
    // A cancelled connect leaves no trace: its state is dropped, nothing is logged and the
    // transport never hears of it.
    EXPECT_EQ(d.StateOf(*last.connection), kTcpUnknown);
    EXPECT_TRUE(d.DrainType(kEventConnect).empty());
    EXPECT_EQ(d.transport.received(kern::TDI_CONNECT), 0);
}

TEST_F(PermissionRequests, CancelsThatRaceTheHoldOrTheAnswerEndItOnce) {
    d.LoadChain(0, {Rule(kActionAllow, 6, kDirOut, kLogOn, "allowall")});
    // Cancelled before the driver could hold it.
    auto s = d.OpenTcp(app);
    auto early = d.sockets.Connect(*s.connection, Addr(kRemoteAddr, 80), true);
    EXPECT_EQ(early->status(), STATUS_CANCELLED);
    EXPECT_FALSE(d.GetRequest());
    EXPECT_EQ(d.StateOf(*s.connection), kTcpUnknown);
    // The answer finds the cancel routine already taken, as when it runs concurrently.
    auto call = ConnectFrom(app);
    call->request.SetCancelRoutine(nullptr);
    auto r = d.GetRequest();
    ASSERT_TRUE(r);
    // The answer allows the connect, but the missing cancel routine tells the driver that a cancel
    // got there first. It therefore completes the connect as cancelled and does not send it down.
    EXPECT_EQ(d.SetAnswer(r->id, 1), STATUS_SUCCESS);
    EXPECT_EQ(call->status(), STATUS_CANCELLED);
    EXPECT_EQ(call->request.completion_count(), 1);
    EXPECT_EQ(d.transport.received(kern::TDI_CONNECT), 0);
    EXPECT_TRUE(d.DrainType(kEventConnect).empty());
}

// Opens by a process without a name, timed by a clock that the tests move. The opens block, so
// they run on threads of their own.
class NameRequests : public ::testing::Test {
  protected:
    kern::ManualClock clock;
    // Declared before the driver, so the manual clock is in place when the driver is built and is
    // still there while the driver is torn down.
    kern::ScopedClock scoped{clock};
    SimDriver d;
    SimProcess fresh{300, 1000};

    // Opens an address object on another thread; returns once the open
    // waits (the waits of this process then number `waiting`).
    std::thread OpenWaiting(NTSTATUS* status, size_t waiting = 1) {
        // The status is written through the pointer when the open ends, so the variable must
        // outlive the thread and be read after the join.
        std::thread t(
            [this, status] { *status = d.sockets.OpenAddress(fresh, 17, Addr(0, 0)).open_status; });
        // Returning sooner would let a test advance the clock before the deadline is set, and the
        // timeout would then come too late.
        while (clock.waiter_count() < waiting)
            std::this_thread::yield();
        return t;
    }
};

TEST_F(NameRequests, AnUnnamedProcessWaitsForItsName) {
    d.OpenClient();
    NTSTATUS status = STATUS_PENDING;
    std::thread t = OpenWaiting(&status);
    // The open is waiting by now, so its request is already in the log.
    auto requests = d.DrainType(kEventNameRequest);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(+requests[0].pid, 300);
    EXPECT_EQ(+requests[0].sid_len, fresh.TokenUser().size());
    EXPECT_EQ(+requests[0].decision, 0u);
    d.Name(fresh.pid, "/usr/bin/fresh");
    // The clock has not moved, so only the name can have ended this wait.
    t.join();
    EXPECT_EQ(status, STATUS_SUCCESS);
    // Named now: the next open does not ask.
    EXPECT_EQ(d.sockets.OpenAddress(fresh, 6, Addr(0, 0)).open_status, STATUS_SUCCESS);
    EXPECT_TRUE(d.DrainType(kEventNameRequest).empty());
}

TEST_F(NameRequests, OpensOfOneProcessThatWaitAtOnceAllGoOnWithTheName) {
    d.OpenClient();
    NTSTATUS first = STATUS_PENDING, second = STATUS_PENDING;
    std::thread a = OpenWaiting(&first);
    // The first open still waits and is counted, so the second is waiting only when the count
    // reaches 2.
    std::thread b = OpenWaiting(&second, 2);
    EXPECT_EQ(d.DrainType(kEventNameRequest).size(), 2u);  // each open asks
    d.Name(fresh.pid, "/usr/bin/fresh");
    // Joined before the clock moves, so it can return only if the name released it.
    b.join();
    clock.Advance(kNameRequestTimeout);  // an open the name did not reach runs out now
    a.join();
    EXPECT_EQ(first, STATUS_SUCCESS);
    EXPECT_EQ(second, STATUS_SUCCESS);
}

TEST_F(NameRequests, ANameRequestTimesOutAfterFiveSeconds) {
    d.OpenClient();
    NTSTATUS status = STATUS_PENDING;
    std::thread t = OpenWaiting(&status);
    // Stops one tick short of the timeout.
    clock.Advance(kNameRequestTimeout - kern::SystemClock::kTickLength);
    EXPECT_EQ(status, STATUS_PENDING);
    clock.Advance(kern::SystemClock::kTickLength);
    t.join();
    // An open that gets no name in time is refused.
    EXPECT_EQ(status, STATUS_ACCESS_DENIED);
    // The late answer still names the process for later opens.
    d.Name(fresh.pid, "/usr/bin/fresh");
    EXPECT_EQ(d.sockets.OpenAddress(fresh, 6, Addr(0, 0)).open_status, STATUS_SUCCESS);
}

TEST_F(NameRequests, WithoutAClientOnlyTheStartupConfigurationLetsUnnamedProcessesOpen) {
    // No client has opened the device yet, so the open goes on at once without a name.
    EXPECT_EQ(d.sockets.OpenAddress(fresh, 6, Addr(0, 0)).open_status, STATUS_SUCCESS);
    EXPECT_GE(d.state.processes.size(), 1u);  // a record for a process the driver never saw
    // A configuration left loaded by a client that went away.
    d.OpenClient();
    d.LoadChain(1, {Rule(kActionAllow, -1, -1, kLogOn, "app")}, "/usr/bin/app");
    // Rules are still loaded, but nobody is left to supply a name.
    d.CloseClient();
    // A process the driver has not met, so the record made for the first one plays no part.
    SimProcess other{301, 1000};
    EXPECT_EQ(d.sockets.OpenAddress(other, 6, Addr(0, 0)).open_status, STATUS_ACCESS_DENIED);
    // The refusal comes without asking: a request would have had no reader, and the open would
    // have waited for the clock.
    EXPECT_TRUE(d.DrainType(kEventNameRequest).empty());
}

}  // namespace
}  // namespace cv::drv::testing
