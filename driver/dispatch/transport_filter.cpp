/*
 * Takes each request that reaches a driver device and completes it, hands it to the device below,
 * or gives a connect to HoldConnect. DriverDispatch chooses by the device's extension; on a
 * filter, creates register an object record, and transport requests go to HandleTdiRequest, whose
 * answer Execute carries out. Work that depends on the transport's result sits in completion
 * hooks, pushed before the request goes down. Records are keyed by the file object, so create,
 * cleanup and the hooks meet at the same one.
 */
#include "driver/dispatch/transport_filter.h"

#include <atomic>

#include "driver/dispatch/control_device.h"
#include "driver/dispatch/filter_device.h"
#include "driver/dispatch/request_handlers.h"
#include "driver/kernel/io_manager.h"
#include "driver/kernel/irql.h"
#include "driver/kernel/pool.h"
#include "driver/kernel/transport_object.h"
#include "driver/permissions/permission_requests.h"
#include "driver/state/driver_state.h"
#include "driver/tables/object_table.h"
#include "driver/transport/transport_calls.h"

namespace cv::drv {

namespace {

NTSTATUS CompleteWith(kern::Request& r, NTSTATUS status, size_t information = 0) {
    r.Complete(status, information);
    return status;
}

// A filter with nothing below it answers for itself, so the request is either completed here or
// handed on.
NTSTATUS PassDown(kern::Device& filter, kern::Request& r) {
    if (filter.lower() == nullptr)
        return CompleteWith(r, kern::STATUS_INVALID_DEVICE_STATE);
    return kern::CallDriver(*filter.lower(), r);
}

// One path completes, holds or forwards the request, so the caller must not use it afterwards.
NTSTATUS Execute(kern::Device& filter, kern::Request& r, const HandlerResult& h) {
    switch (h.action) {
        case HandlerAction::Deny:
            // A handler may deny without giving a reason. A success status would tell the caller
            // that the refused request had worked, so it becomes STATUS_ACCESS_DENIED.
            return CompleteWith(r, h.status != STATUS_SUCCESS ? h.status : STATUS_ACCESS_DENIED);
        case HandlerAction::Pass:
        case HandlerAction::Hook:
            // Tested before any hook is pushed: HoldConnect gets the hook as an argument, and
            // pushing it here too would put it on a request that has not gone down yet.
            if (h.connect_record != nullptr &&
                ShouldHoldConnect(StateOf(filter), *h.connect_record))
                return HoldConnect(StateOf(filter), filter, r, h.hook, h.connect_record);
            if (h.hook != nullptr)
                r.PushCompletion(h.hook, h.context, &filter);
            return PassDown(filter, r);
        case HandlerAction::Complete:
            break;
    }
    return CompleteWith(r, STATUS_SUCCESS);
}

// The file object must not be null: the dispatch paths test it first, and the open hooks are
// pushed only on requests that have one.
uintptr_t KeyOf(const kern::Request& r) {
    return r.file_object->key();
}

// The address query an address object's open makes. The open reads its
// outcome only when it came back at once; a query still pending then frees
// this itself when it ends.
struct OpenQuery {
    std::atomic<int> phase{0};  // 0 waiting, 1 done, 2 given up by the open
    NTSTATUS status = STATUS_PENDING;
    kern::TransportAddress address;
};

// Status and address are written before the exchange that publishes them; the open reads them only
// once it has seen phase 1.
void OpenQueryDone(void* context, NTSTATUS status, const kern::TransportAddress& address) {
    auto* q = static_cast<OpenQuery*>(context);
    q->status = status;
    q->address = address;
    if (q->phase.exchange(1) == 2)
        kern::PoolDelete(q);
}

// The query's result when it came back at once; STATUS_UNSUCCESSFUL while it
// pends, STATUS_INSUFFICIENT_RESOURCES when it cannot be sent.
NTSTATUS QueryOpenedAddress(kern::Device* filter, uintptr_t key, kern::TransportAddress* out) {
    // Pool memory, not the stack, because the callback may run after this function has returned.
    auto* q = kern::PoolNew<OpenQuery>();
    if (q == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // False is taken to mean that the callback will not run, so the query still belongs to this
    // function.
    if (!SendAddressQuery(filter, key, &OpenQueryDone, q)) {
        kern::PoolDelete(q);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Whichever side exchanges second frees the query. If the callback came first, this returns 1
    // and the result is read and freed here. If the open comes first, the phase goes from 0 to 2,
    // and the callback later finds 2 and frees; q must not be touched after that.
    if (q->phase.exchange(2) != 1)
        return STATUS_UNSUCCESSFUL;
    NTSTATUS status = q->status;
    *out = q->address;
    kern::PoolDelete(q);
    return status;
}

// After the transport opened an address object: its local address, which
// must come back at once with success; otherwise the open fails with that
// status and the record goes.
NTSTATUS AddressOpened(kern::Device* filter, kern::Request& r, void*) {
    DriverState& state = StateOf(*filter);
    const uintptr_t key = KeyOf(r);
    // The transport refused the open, so the record made in advance is taken back and the
    // transport's own status stands.
    if (!NT_SUCCESS(r.status)) {
        state.tables.objects->RemoveObject(key);
        return STATUS_SUCCESS;
    }
    kern::TransportAddress address;
    NTSTATUS status = QueryOpenedAddress(filter, key, &address);
    // A datagram object is listed at once; not being listed does not fail the open.
    if (NT_SUCCESS(status))
        state.tables.objects->SetObjectLocalAddress(key, address);
    if (!NT_SUCCESS(status)) {
        state.tables.objects->RemoveObject(key);
        r.status = status;
        r.information = 0;
    }
    return STATUS_SUCCESS;
}

NTSTATUS ConnectionOpened(kern::Device* filter, kern::Request& r, void*) {
    if (!NT_SUCCESS(r.status))
        StateOf(*filter).tables.objects->RemoveObject(KeyOf(r));
    return STATUS_SUCCESS;
}

// Objects are registered before the open goes down, so the completion hook finds a record to fill
// in or remove. A failed registration completes the request here, and the transport does not see
// it.
NTSTATUS FilterCreate(kern::Device& filter, kern::Request& r) {
    DriverState& state = StateOf(filter);
    if (!NT_SUCCESS(RequestProcessName(state)))
        return CompleteWith(r, STATUS_ACCESS_DENIED);
    if (r.file_object == nullptr)
        return PassDown(filter, r);
    const uint32_t protocol = DriverDeviceOf(filter)->protocol;
    switch (r.file_object->kind()) {
        case kern::TransportObjectKind::Address: {
            NTSTATUS s = state.tables.objects->RegisterObject(&filter, KeyOf(r), kObjectAddress,
                                                              protocol, nullptr);
            if (!NT_SUCCESS(s))
                return CompleteWith(r, s);
            r.PushCompletion(&AddressOpened, nullptr, &filter);
            return PassDown(filter, r);
        }
        case kern::TransportObjectKind::Connection: {
            NTSTATUS s = state.tables.objects->RegisterObject(&filter, KeyOf(r), kObjectConnection,
                                                              protocol, r.file_object->ea_context);
            if (!NT_SUCCESS(s))
                return CompleteWith(r, s);
            r.PushCompletion(&ConnectionOpened, nullptr, &filter);
            return PassDown(filter, r);
        }
        default:
            return PassDown(filter, r);
    }
}

// The fast-send entry point handed to user mode: counts, then sends the
// request down the normal path of the filter it was obtained through.
NTSTATUS CountingFastSend(void* context, kern::Request& send) {
    auto* filter = static_cast<kern::Device*>(context);
    if (send.file_object != nullptr)
        CountSend(StateOf(*filter), KeyOf(send), send.tdi.length);
    // A fast send does not come through FilterDispatch, so the codes that mark it as a TDI send
    // are set here for the device below.
    send.major = kern::IRP_MJ_INTERNAL_DEVICE_CONTROL;
    send.minor = kern::TDI_SEND;
    return PassDown(*filter, send);
}

NTSTATUS FastSendQueried(kern::Device* filter, kern::Request& r, void*) {
    // Swapped only when the transport supplied an entry point. The context must be the filter,
    // because CountingFastSend casts it back to a device.
    if (NT_SUCCESS(r.status) && r.fast_send != nullptr) {
        r.fast_send = &CountingFastSend;
        r.fast_send_context = filter;
    }
    return STATUS_SUCCESS;
}

NTSTATUS FilterDeviceControl(kern::Device& filter, kern::Request& r) {
    const uint8_t code = kern::TdiCodeOfIoctl(r.ioctl_code);
    // A request with code 0, above Passive level or without a file object goes down untranslated.
    // Otherwise major and minor are rewritten, so the handlers and the device below see an
    // internal request.
    if (code != 0 && kern::CurrentIrql() == kern::Irql::Passive && r.file_object != nullptr) {
        r.major = kern::IRP_MJ_INTERNAL_DEVICE_CONTROL;
        r.minor = code;
        return Execute(filter, r, HandleTdiRequest(filter, r));
    }
    if (r.ioctl_code == kern::kIoctlTdiQueryDirectSendHandler)
        r.PushCompletion(&FastSendQueried, nullptr, &filter);
    return PassDown(filter, r);
}

NTSTATUS FilterDispatch(kern::Device& filter, kern::Request& r) {
    switch (r.major) {
        case kern::IRP_MJ_CREATE:
            return FilterCreate(filter, r);
        case kern::IRP_MJ_CLEANUP:
            // Removed first, because once passed down the request may already be complete and its
            // file object out of reach.
            if (r.file_object != nullptr)
                StateOf(filter).tables.objects->RemoveObject(KeyOf(r));
            return PassDown(filter, r);
        case kern::IRP_MJ_DEVICE_CONTROL:
            return FilterDeviceControl(filter, r);
        case kern::IRP_MJ_INTERNAL_DEVICE_CONTROL:
            if (r.file_object == nullptr)
                return PassDown(filter, r);
            return Execute(filter, r, HandleTdiRequest(filter, r));
        default:
            return PassDown(filter, r);
    }
}

// The control and info devices (the host may also call their entry points directly).
NTSTATUS ClientDispatch(const DriverDevice& ext, kern::Request& r) {
    // DriverDispatch sends filter devices elsewhere, so a kind other than Control is taken as
    // Info.
    const DeviceKind kind =
        ext.kind == DriverDeviceKind::Control ? DeviceKind::Control : DeviceKind::Info;
    switch (r.major) {
        case kern::IRP_MJ_CREATE:
            return CompleteWith(r, DeviceOpen(*ext.state, kind));
        case kern::IRP_MJ_CLOSE:
            DeviceClose(*ext.state, kind);
            return CompleteWith(r, STATUS_SUCCESS);
        case kern::IRP_MJ_DEVICE_CONTROL: {
            DeviceAnswer a = DeviceControl(*ext.state, kind, r.ioctl_code, r.input, r.output);
            return CompleteWith(r, a.status, a.information);
        }
        default:
            return CompleteWith(r, STATUS_SUCCESS);
    }
}

}  // namespace

// A device without an extension has no state to decide with, so its requests just go down.
NTSTATUS DriverDispatch(kern::Device& device, kern::Request& request) {
    DriverDevice* ext = DriverDeviceOf(device);
    if (ext == nullptr)
        return PassDown(device, request);
    if (ext->kind != DriverDeviceKind::Filter)
        return ClientDispatch(*ext, request);
    return FilterDispatch(device, request);
}

NTSTATUS PassThroughDispatch(kern::Device& device, kern::Request& request) {
    return PassDown(device, request);
}

}  // namespace cv::drv
