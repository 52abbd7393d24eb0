/*
 * Completes and cancels requests, passes them down device stacks, and checks device names, links
 * and transport addresses. Completion routines form a stack in the request: Complete sets the
 * status and pops them one by one until none is left or one returns
 * STATUS_MORE_PROCESSING_REQUIRED, and a later Complete goes on with the rest. The routines report
 * back through their context pointer or through globals, which the tests that use them must reset
 * first.
 */
#include "driver/kernel/request.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "driver/kernel/io_manager.h"
#include "driver/kernel/transport_object.h"

namespace cv::kern {
namespace {

// Shared by both routines through their context: it collects the calls in order, and its result is
// what Lower returns, which decides whether the run goes on.
struct Trace {
    std::vector<std::string> calls;
    NTSTATUS result = STATUS_SUCCESS;
};

NTSTATUS Upper(Device*, Request& r, void* ctx) {
    // The status is noted at the time of the call, so the entry shows what the routine before it
    // left behind.
    static_cast<Trace*>(ctx)->calls.push_back("upper:" + std::to_string(r.status));
    return STATUS_SUCCESS;
}
NTSTATUS Lower(Device*, Request& r, void* ctx) {
    auto* t = static_cast<Trace*>(ctx);
    t->calls.push_back("lower:" + std::to_string(r.status));
    r.status = STATUS_ACCESS_DENIED;  // a lower layer may change the outcome
    // The return value only steers the run. The outcome that the next routine sees is the status
    // set above.
    return t->result;
}

TEST(Request, CompletionRoutinesRunLastPushedFirst) {
    Trace t;
    Request r;
    r.PushCompletion(&Upper, &t);
    r.PushCompletion(&Lower, &t);
    r.Complete(STATUS_SUCCESS, 5);
    // Lower was pushed last and sees the 0 of STATUS_SUCCESS; Upper then sees the status that
    // Lower wrote.
    EXPECT_EQ(t.calls, (std::vector<std::string>{"lower:0",
                                                 "upper:" + std::to_string(STATUS_ACCESS_DENIED)}));
    EXPECT_TRUE(r.completed());
    EXPECT_EQ(r.information, 5u);
    // Two routines ran, but the request as a whole completed once.
    EXPECT_EQ(r.completion_count(), 1);
}

TEST(Request, MoreProcessingStopsAndResumesWithTheRest) {
    Trace t;
    t.result = STATUS_MORE_PROCESSING_REQUIRED;
    Request r;
    r.PushCompletion(&Upper, &t);
    r.PushCompletion(&Lower, &t);
    r.Complete(STATUS_SUCCESS);
    // Lower stopped the run, so Upper is still on the stack and the request is not finished.
    EXPECT_FALSE(r.completed());
    EXPECT_EQ(t.calls.size(), 1u);
    r.Complete(STATUS_CANCELLED);
    EXPECT_TRUE(r.completed());
    // The second Complete brings its own status, which replaces the one Lower wrote.
    EXPECT_EQ(t.calls.back(), "upper:" + std::to_string(STATUS_CANCELLED));
}

// Records its depth (the context) and stops the run at depth 3.
std::vector<int> g_numbered;
NTSTATUS Numbered(Device*, Request&, void* ctx) {
    // The context is the number itself cast to a pointer, and must not be dereferenced.
    const int depth = static_cast<int>(reinterpret_cast<intptr_t>(ctx));
    g_numbered.push_back(depth);
    return depth == 3 ? STATUS_MORE_PROCESSING_REQUIRED : STATUS_SUCCESS;
}

TEST(Request, ADeepStackRunsInOrderAndResumes) {
    g_numbered.clear();
    Request r;
    for (intptr_t depth = 1; depth <= 9; ++depth)
        r.PushCompletion(&Numbered, reinterpret_cast<void*>(depth));
    EXPECT_EQ(r.completion_depth(), 9u);
    r.Complete(STATUS_SUCCESS);
    // Routine 3 is popped before it stops the run, so it does not run again on resuming; only 2
    // and 1 are left.
    EXPECT_EQ(g_numbered, (std::vector<int>{9, 8, 7, 6, 5, 4, 3}));
    EXPECT_FALSE(r.completed());
    EXPECT_EQ(r.completion_depth(), 2u);
    // The owner pushes one more before it resumes the run.
    r.PushCompletion(&Numbered, reinterpret_cast<void*>(10));
    r.Complete(STATUS_SUCCESS);
    // The late push lies on top of the two that remained, so 10 runs before 2 and 1.
    EXPECT_EQ(g_numbered, (std::vector<int>{9, 8, 7, 6, 5, 4, 3, 10, 2, 1}));
    EXPECT_TRUE(r.completed());
    EXPECT_EQ(r.completion_depth(), 0u);
}

int g_cancel_calls = 0;
// A cancel routine is entered with the cancel lock held and has to release it. It does so before
// completing, since completion runs other routines that should not run under that lock.
void CancelAndComplete(Request& r) {
    ReleaseCancelLock();
    ++g_cancel_calls;
    r.Complete(STATUS_CANCELLED);
}

TEST(Request, CancelCallsTheInstalledRoutineOnce) {
    g_cancel_calls = 0;
    Request r;
    // The return value is the routine that was installed before; null means there was none.
    EXPECT_EQ(r.SetCancelRoutine(&CancelAndComplete), nullptr);
    // True means that a routine was found and called.
    EXPECT_TRUE(r.Cancel());
    EXPECT_TRUE(r.cancelled());
    EXPECT_EQ(g_cancel_calls, 1);
    EXPECT_EQ(r.status, STATUS_CANCELLED);
    // The routine is gone: taking it back fails, a second cancel calls nothing.
    EXPECT_EQ(r.SetCancelRoutine(nullptr), nullptr);
    EXPECT_FALSE(r.Cancel());
    EXPECT_EQ(g_cancel_calls, 1);
}

TEST(Request, TakenBackRoutineIsNotCalled) {
    g_cancel_calls = 0;
    Request r;
    r.SetCancelRoutine(&CancelAndComplete);
    // Getting the routine back means that cancel can no longer call it, so completing the request
    // is now up to the caller. The cancel below only marks the request.
    EXPECT_EQ(r.SetCancelRoutine(nullptr), &CancelAndComplete);
    EXPECT_FALSE(r.Cancel());
    EXPECT_TRUE(r.cancelled());
    EXPECT_EQ(g_cancel_calls, 0);
    EXPECT_FALSE(r.completed());
}

NTSTATUS TagDispatch(Device& d, Request& r) {
    // Passes the device's address back as the information value, so that the test can tell which
    // device handled the request.
    r.Complete(STATUS_SUCCESS, reinterpret_cast<uintptr_t>(&d));
    return STATUS_SUCCESS;
}

TEST(IoManager, AttachedDeviceIsTheTopOfTheStack) {
    IoManager io;
    DriverObject transport, filter;
    transport.major_function[IRP_MJ_CREATE] = &TagDispatch;
    Device* tcp = nullptr;
    Device* flt = nullptr;
    Device* lower = nullptr;
    ASSERT_EQ(io.CreateDevice(&transport, "\\Device\\Tcp", false, &tcp), STATUS_SUCCESS);
    // An empty name makes an unnamed device. Several may exist at once without a name collision.
    ASSERT_EQ(io.CreateDevice(&filter, "", false, &flt), STATUS_SUCCESS);
    EXPECT_EQ(io.TopOfStack("\\Device\\Tcp"), tcp);
    // Attaching hands back the device that was on top until now. A lookup by the name of the lower
    // device then leads to the filter.
    ASSERT_EQ(io.AttachDeviceByName(flt, "\\Device\\Tcp", &lower), STATUS_SUCCESS);
    EXPECT_EQ(lower, tcp);
    EXPECT_EQ(io.TopOfStack("\\Device\\Tcp"), flt);
    EXPECT_EQ(flt->lower(), tcp);

    // The filter driver has no create routine yet: its device refuses the request.
    Request r;
    r.major = IRP_MJ_CREATE;
    EXPECT_EQ(CallDriver(*flt, r), STATUS_INVALID_DEVICE_REQUEST);
    Request r2;
    r2.major = IRP_MJ_CREATE;
    // Calling the lower device directly skips the filter and its missing routine.
    EXPECT_EQ(CallDriver(*flt->lower(), r2), STATUS_SUCCESS);
    EXPECT_EQ(r2.information, reinterpret_cast<uintptr_t>(tcp));

    // Detaching takes the lower device as its argument, not the one that was attached on top of
    // it.
    io.DetachDevice(tcp);
    EXPECT_EQ(io.TopOfStack("\\Device\\Tcp"), tcp);
    EXPECT_EQ(flt->lower(), nullptr);
}

TEST(IoManager, NamesLinksAndInjectedFailures) {
    IoManager io;
    DriverObject drv;
    Device* d = nullptr;
    Device* lower = nullptr;
    ASSERT_EQ(io.CreateDevice(&drv, "\\Device\\cv_flt_dvc", true, &d), STATUS_SUCCESS);
    // The same name a second time is refused.
    EXPECT_EQ(io.CreateDevice(&drv, "\\Device\\cv_flt_dvc", true, &lower),
              STATUS_OBJECT_NAME_COLLISION);
    ASSERT_EQ(io.CreateSymbolicLink("\\??\\cv_flt_dvc", "\\Device\\cv_flt_dvc"), STATUS_SUCCESS);
    EXPECT_EQ(io.FindDevice("\\??\\cv_flt_dvc"), d);
    EXPECT_EQ(io.AttachDeviceByName(d, "\\Device\\Udp", &lower), STATUS_OBJECT_NAME_NOT_FOUND);

    // The count starts here and the failure happens once: the first create passes, the second
    // fails, the third passes again.
    io.FailOperation(IoOperation::CreateDevice, 2, STATUS_INSUFFICIENT_RESOURCES);
    Device* a = nullptr;
    Device* b = nullptr;
    EXPECT_EQ(io.CreateDevice(&drv, "", false, &a), STATUS_SUCCESS);
    EXPECT_EQ(io.CreateDevice(&drv, "", false, &b), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(io.CreateDevice(&drv, "", false, &b), STATUS_SUCCESS);

    // Deleting a device also removes the link that points to it. The two devices left are a and
    // the b made by the third call.
    io.DeleteDevice(d);
    EXPECT_FALSE(io.HasSymbolicLink("\\??\\cv_flt_dvc"));
    EXPECT_EQ(io.device_count(), 2u);
}

TEST(TransportObject, KindFollowsTheExtendedAttribute) {
    TransportObject control, address, connection;
    TransportObject::MakeAddress(address, TransportAddress::Ipv4(0x0100007F, 0x5000));
    int ctx = 0;
    TransportObject::MakeConnection(connection, &ctx);
    // An object made without an address or a connection context counts as a control object.
    EXPECT_EQ(control.kind(), TransportObjectKind::Control);
    EXPECT_EQ(address.kind(), TransportObjectKind::Address);
    EXPECT_EQ(connection.kind(), TransportObjectKind::Connection);
    EXPECT_EQ(connection.ea_context, &ctx);
}

TEST(TransportAddress, Ipv4LayoutAndEndpoint) {
    TransportAddress a = TransportAddress::Ipv4(0x0100007F, 0x5000);
    EXPECT_EQ(a.length(), 18u);
    EXPECT_TRUE(a.is_ipv4());
    EXPECT_EQ(a.port_net(), 0x5000);
    EXPECT_EQ(a.addr_net(), 0x0100007Fu);
    flt_addr e = a.ToEndpoint();
    EXPECT_EQ(e.family, 2);
    EXPECT_EQ(e.port, 0x5000);
    EXPECT_EQ(e.addr, 0x0100007Fu);

    TransportAddress empty;
    // Converting an empty address is allowed and gives family 0.
    EXPECT_EQ(empty.ToEndpoint().family, 0);
    EXPECT_FALSE(empty.is_ipv4());

    std::vector<uint8_t> big(76, 1);
    TransportAddress out;
    // 75 bytes is the longest address accepted, so 76 is one too many. The content is not what
    // decides here: 75 bytes of ones are taken, though they are no IPv4 address.
    EXPECT_FALSE(TransportAddress::FromBytes(big, out));
    big.resize(75);
    EXPECT_TRUE(TransportAddress::FromBytes(big, out));
    EXPECT_EQ(out.length(), 75u);
    EXPECT_FALSE(out.is_ipv4());
}

}  // namespace
}  // namespace cv::kern
