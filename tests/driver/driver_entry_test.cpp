// The driver's start on the simulated transports, and the clean-up after every
// step that can fail.
#include "driver/driver_entry.h"

#include <gtest/gtest.h>

#include "driver/tables/connection_table.h"
#include "tests/driver/sim_driver.h"

namespace cv::drv::testing {
namespace {

// What a failed start must leave: the transports alone, nothing allocated.
void ExpectNothingLeft(SimDriver& d, size_t blocks_before) {
    // The three devices are the transports' own. A complete start adds five more: control, info
    // and one filter for each transport.
    EXPECT_EQ(d.io.device_count(), 3u);
    for (const char* name : kTransportDeviceNames) {
        // Both directions are checked: nothing may sit on top of the transport's device, and the
        // device itself may not keep a pointer to a filter that has been deleted.
        EXPECT_EQ(d.io.TopOfStack(name), d.io.FindDevice(name)) << name;
        EXPECT_EQ(d.io.FindDevice(name)->upper(), nullptr);
    }
    EXPECT_FALSE(d.io.HasSymbolicLink(kControlDeviceLink));
    EXPECT_FALSE(d.io.HasSymbolicLink(kInfoDeviceLink));
    EXPECT_FALSE(d.state.tables.objects);
    EXPECT_FALSE(d.state.tables.connections);
    // The caller takes its count before it builds the SimDriver, so this also covers blocks that a
    // table allocated before a later step failed.
    EXPECT_EQ(kern::PoolBlockCount(), blocks_before);
}

TEST(DriverEntry, StartsWithEveryTableAndTheFiltersOnTop) {
    SimDriver d;
    ASSERT_EQ(d.start_status, STATUS_SUCCESS);
    kern::Device* control = d.io.FindDevice(kControlDeviceLink);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->name(), kControlDeviceKernelName);
    EXPECT_TRUE(control->exclusive());
    ASSERT_NE(d.io.FindDevice(kInfoDeviceLink), nullptr);
    EXPECT_FALSE(d.io.FindDevice(kInfoDeviceLink)->exclusive());
    for (int i = 0; i < 3; ++i) {
        kern::Device* top = d.io.TopOfStack(kTransportDeviceNames[i]);
        EXPECT_EQ(top, d.filter_driver.filters[i]);
        // The order of the names fixes the protocol: index 0 is TCP (6), index 1 is UDP (17) and
        // index 2 is the raw device (0). Each filter must sit directly on the device of its own
        // protocol.
        EXPECT_EQ(top->lower(), d.transport.device(i == 0 ? 6 : i == 1 ? 17 : 0));
        // The I/O manager prepares a request's buffers by the flags of the device it is sent to,
        // which is now the filter, so the filter has to carry the flag itself.
        EXPECT_TRUE(top->flags & kern::DO_DIRECT_IO);
    }
    EXPECT_EQ(d.driver.major_function[kern::IRP_MJ_PNP], nullptr);
    EXPECT_NE(d.driver.major_function[kern::IRP_MJ_CREATE], nullptr);
    EXPECT_TRUE(d.state.chains.IsStartupOnly());
    EXPECT_EQ(d.state.queue.size(), 0u);
    ASSERT_TRUE(d.state.tables.connections);
    EXPECT_TRUE(d.state.tables.connections->cleanup().running());
    EXPECT_NE(d.state.control.complete_held, nullptr);

    // The control device answers through the I/O manager too.
    kern::Request open;
    open.major = kern::IRP_MJ_CREATE;
    EXPECT_EQ(kern::CallDriver(*control, open), STATUS_SUCCESS);
    // Opening the control device installs the hook. The refused second open must not install
    // another, and the close at the end removes it, so installs and removals stay paired at one
    // each.
    EXPECT_EQ(d.host.hook_installs, 1);
    kern::Request second;
    second.major = kern::IRP_MJ_CREATE;
    EXPECT_EQ(kern::CallDriver(*control, second), STATUS_ACCESS_DENIED);
    std::vector<uint8_t> out(32);
    kern::Request counters;
    counters.major = kern::IRP_MJ_DEVICE_CONTROL;
    counters.ioctl_code = IOCTL_CMD_GET_COUNTERS;
    counters.output = out;
    EXPECT_EQ(kern::CallDriver(*control, counters), STATUS_SUCCESS);
    EXPECT_EQ(counters.information, 32u);
    kern::Request close;
    close.major = kern::IRP_MJ_CLOSE;
    EXPECT_EQ(kern::CallDriver(*control, close), STATUS_SUCCESS);
    EXPECT_EQ(d.host.hook_removals, 1);
}

// Round n fails the nth allocation of the start, and the loop ends with the first start that
// succeeds. With k allocations, rounds 1 to k fail and n ends at k + 1, so newly added allocations
// are covered without changing the test.
TEST(DriverEntry, EveryFailedAllocationUndoesTheStart) {
    const size_t blocks = kern::PoolBlockCount();
    uint64_t n = 1;
    for (;; ++n) {
        SCOPED_TRACE(n);
        // Built without starting, so that the failure can be armed around Start alone and the
        // count begins with the driver's first allocation.
        SimDriver d(false);
        NTSTATUS status;
        {
            kern::ScopedPoolFailure fail;
            fail.FailNth(n);
            status = d.Start();
        }
        if (status == STATUS_SUCCESS)
            break;
        EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
        ExpectNothingLeft(d, blocks);
        // Stops the loop if the start keeps failing for some other reason.
        ASSERT_LT(n, 100u);
    }
    EXPECT_GT(n, 3u);  // the tables, the chains and the queue each allocate
}

TEST(DriverEntry, EveryFailedDeviceStepUndoesTheStart) {
    // nth counts within one kind of operation. Attaching the UDP filter is therefore the second
    // AttachDevice, although four devices have been created by then. The later the step, the more
    // there is to undo: at "raw attach" it is five devices, two links and two finished
    // attachments.
    struct Case {
        kern::IoOperation op;
        uint32_t nth;
        const char* what;
    } cases[] = {
        {kern::IoOperation::CreateDevice, 1, "control device"},
        {kern::IoOperation::CreateSymbolicLink, 1, "control link"},
        {kern::IoOperation::CreateDevice, 2, "info device"},
        {kern::IoOperation::CreateSymbolicLink, 2, "info link"},
        {kern::IoOperation::CreateDevice, 3, "tcp filter"},
        {kern::IoOperation::AttachDevice, 1, "tcp attach"},
        {kern::IoOperation::CreateDevice, 4, "udp filter"},
        {kern::IoOperation::AttachDevice, 2, "udp attach"},
        {kern::IoOperation::CreateDevice, 5, "raw filter"},
        {kern::IoOperation::AttachDevice, 3, "raw attach"},
    };
    const size_t blocks = kern::PoolBlockCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimDriver d(false);
        d.io.FailOperation(c.op, c.nth, 0xC0000999);
        // The status of the failed step must come out of Start as it is, not replaced by a general
        // error or by the result of the clean-up.
        EXPECT_EQ(d.Start(), 0xC0000999);
        ExpectNothingLeft(d, blocks);
        // Requests reach the transport directly.
        SimSocket& a = d.sockets.OpenAddress({100, 1000}, 6, Addr(0, 0));
        EXPECT_EQ(a.open_status, STATUS_SUCCESS);
    }
}

TEST(DriverEntry, CleanUpHandsTheSocketsTheirCallbacksBack) {
    SimDriver d;
    ASSERT_EQ(d.start_status, STATUS_SUCCESS);
    SimProcess app{100, 1000};
    d.Name(app.pid, "/usr/bin/app");
    SimSocket& a = d.sockets.OpenAddress(app, 6, Addr(0, 8080));
    d.sockets.SetEventHandler(a, kern::TDI_EVENT_CONNECT);
    d.sockets.SetEventHandler(a, kern::TDI_EVENT_RECEIVE);
    // The filter registers itself in place of the socket's handler, so the transport holds a
    // context other than the socket's. The clean-up has to put the original back, because the
    // transport would otherwise go on calling into a driver that is gone.
    ASSERT_NE(d.transport.registration(a.object, kern::TDI_EVENT_CONNECT).context, &a);
    CleanUpDriver(&d.driver);
    d.start_status = STATUS_UNSUCCESSFUL;  // cleaned up already
    EXPECT_EQ(d.transport.registration(a.object, kern::TDI_EVENT_CONNECT).context, &a);
    EXPECT_EQ(d.transport.registration(a.object, kern::TDI_EVENT_RECEIVE).context, &a);
    EXPECT_EQ(d.io.TopOfStack(kTransportDeviceNames[0]), d.transport.device(6));
}

}  // namespace
}  // namespace cv::drv::testing
