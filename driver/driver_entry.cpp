/*
 * Builds the driver in one forward pass and takes it apart in one clean-up that also serves a
 * failed start. DriverEntry checks its arguments, Start fills the FilterDriver step by step and
 * returns at the first failure, and CleanUpDriver then works from the pointers stored there. The
 * device extensions live inside the FilterDriver, so it must outlive the devices.
 */
#include "driver/driver_entry.h"

#include "driver/dispatch/transport_filter.h"
#include "driver/kernel/io_manager.h"
#include "driver/kernel/work_queue.h"
#include "driver/permissions/permission_requests.h"
#include "driver/state/driver_state.h"
#include "driver/tables/socket_tables.h"

namespace cv::drv {

namespace {

// Runs parallel to kTransportDeviceNames: 6 goes with \Device\Tcp, 17 with \Device\Udp and 0 with
// \Device\RawIp. Changing only one order would register objects under the wrong protocol.
constexpr uint32_t kFilterProtocols[3] = {6, 17, 0};

NTSTATUS CreateClientDevice(kern::IoManager& io, kern::DriverObject* driver, const char* name,
                            const char* link, bool exclusive, DriverDevice* ext,
                            kern::Device** out) {
    // The device is stored directly in the FilterDriver, so CleanUpDriver can still delete it when
    // the link below fails.
    NTSTATUS s = io.CreateDevice(driver, name, exclusive, out);
    if (!NT_SUCCESS(s))
        return s;
    (*out)->extension = ext;
    return io.CreateSymbolicLink(link, name);
}

NTSTATUS Start(kern::DriverObject* driver, FilterDriver& fd) {
    DriverState& state = fd.state;
    kern::IoManager& io = *driver->io;

    state.counters.Reset();
    if (NTSTATUS s = CreateObjectTables(state); !NT_SUCCESS(s))
        return s;
    if (NTSTATUS s = state.InitializeCore(); !NT_SUCCESS(s))
        return s;
    if (NTSTATUS s = CreateConnectionTables(state); !NT_SUCCESS(s))
        return s;
    InitializePermissionRequests(state);

    for (size_t m = 0; m < kern::kMajorFunctionCount; ++m)
        driver->major_function[m] = m == kern::IRP_MJ_PNP ? nullptr : &DriverDispatch;

    fd.control_ext.state = &state;
    fd.info_ext.state = &state;
    if (NTSTATUS s = CreateClientDevice(io, driver, kControlDeviceKernelName, kControlDeviceLink,
                                        true, &fd.control_ext, &fd.control);
        !NT_SUCCESS(s))
        return s;
    if (NTSTATUS s = CreateClientDevice(io, driver, kInfoDeviceKernelName, kInfoDeviceLink, false,
                                        &fd.info_ext, &fd.info);
        !NT_SUCCESS(s))
        return s;

    for (int i = 0; i < 3; ++i) {
        fd.filter_ext[i] = DriverDevice{DriverDeviceKind::Filter, &state, kFilterProtocols[i]};
        if (NTSTATUS s = io.CreateDevice(driver, "", false, &fd.filters[i]); !NT_SUCCESS(s))
            return s;
        fd.filters[i]->flags |= kern::DO_DIRECT_IO;
        // Set before the attach, since requests can arrive from then on and DriverDispatch would
        // pass them down undecided if the extension were null.
        fd.filters[i]->extension = &fd.filter_ext[i];
        if (NTSTATUS s =
                io.AttachDeviceByName(fd.filters[i], kTransportDeviceNames[i], &fd.lowers[i]);
            !NT_SUCCESS(s))
            return s;
    }
    return STATUS_SUCCESS;
}

}  // namespace

void CleanUpDriver(kern::DriverObject* driver) {
    auto* fd = static_cast<FilterDriver*>(driver->extension);
    kern::IoManager& io = *driver->io;
    // Requests that still reach a filter go straight to the transport below.
    for (auto& m : driver->major_function)
        if (m != nullptr)
            m = &PassThroughDispatch;
    // The sockets get their own callbacks back through the filter devices,
    // so the tables go while those are still attached.
    // Deferred address queries still name the filter devices.
    kern::FlushWorkQueue();
    DestroySocketTables(fd->state);
    // Flushed again, so work queued while the tables went is finished before the devices it may
    // name are deleted.
    kern::FlushWorkQueue();
    for (int i = 0; i < 3; ++i) {
        if (fd->lowers[i] != nullptr)
            io.DetachDevice(fd->lowers[i]);
        io.DeleteDevice(fd->filters[i]);
        fd->filters[i] = nullptr;
        fd->lowers[i] = nullptr;
    }
    io.DeleteSymbolicLink(kControlDeviceLink);
    io.DeleteSymbolicLink(kInfoDeviceLink);
    io.DeleteDevice(fd->control);
    io.DeleteDevice(fd->info);
    fd->control = nullptr;
    fd->info = nullptr;
    // Released last, because the extensions of the three filters and both client devices point at
    // this state.
    fd->state.ReleaseCore();
}

NTSTATUS DriverEntry(kern::DriverObject* driver, std::string_view /*registry_path*/) {
    // Start and CleanUpDriver use io and extension without a test of their own, so this check must
    // come first.
    if (driver == nullptr || driver->io == nullptr || driver->extension == nullptr)
        return STATUS_INVALID_PARAMETER;
    auto* fd = static_cast<FilterDriver*>(driver->extension);
    NTSTATUS status = Start(driver, *fd);
    if (!NT_SUCCESS(status))
        CleanUpDriver(driver);
    return status;
}

}  // namespace cv::drv
