/*
 * Stands between the transport and a socket's own event callbacks. Each callback resolves its
 * context to the driver state and the address object; connects and datagrams are then decided by
 * the rules, while disconnects and stream data go through to the socket and update the
 * connection's state or counters. The socket's callback is copied out under the object lock and
 * called after the lock is released. When a socket hands back a request, a completion is pushed on
 * it so that its outcome is seen too.
 */
#include "driver/dispatch/event_callbacks.h"

#include "driver/decisions/decision_record.h"
#include "driver/dispatch/filter_device.h"
#include "driver/dispatch/request_handlers.h"
#include "driver/kernel/pool.h"
#include "driver/kernel/transport_object.h"
#include "driver/state/driver_state.h"
#include "driver/tables/context_table.h"
#include "driver/tables/object_table.h"
#include "driver/tables/tcp_tracker.h"

namespace cv::drv {

namespace {

// What a callback learns from its context.
struct SlotView {
    // Null means the context could not be resolved, and the callers test this field alone.
    DriverState* state = nullptr;
    kern::Device* filter = nullptr;
    uintptr_t key = 0;  // the address object
};

// The slot's key is the address of the transport object itself. A missing object or device, or a
// device that is not one of the driver's filters, gives an empty view.
SlotView Resolve(void* context) {
    SlotView v;
    auto* slot = static_cast<EventSlot*>(context);
    auto* object = reinterpret_cast<kern::TransportObject*>(slot->key);
    if (object == nullptr || object->device == nullptr)
        return v;
    DriverDevice* d = DriverDeviceOf(*object->device);
    if (d == nullptr || d->kind != DriverDeviceKind::Filter)
        return v;
    v.state = d->state;
    v.filter = object->device;
    v.key = slot->key;
    return v;
}

// The socket's own callback for the type, read under the object lock.
EventSlot SocketCallback(DriverState& state, uintptr_t key, uint32_t type) {
    // Returns a copy, so the caller can run the callback without holding the lock. A vanished
    // object gives an empty slot.
    LockedObject obj = state.tables.objects->FindObject(key);
    return obj ? obj->slots[type] : EventSlot{};
}

uintptr_t ConnectionOf(DriverState& state, uintptr_t address_key, void* connection_context) {
    return state.tables.contexts->LookupContext(address_key, connection_context);
}

NTSTATUS AcceptCompleted(kern::Device* filter, kern::Request& r, void* context) {
    // The context carries the connection's key and not its record, since the record may have
    // changed or gone by the time the accept completes.
    auto key = reinterpret_cast<uintptr_t>(context);
    TcpApply(*StateOf(*filter).tables.objects, key,
             NT_SUCCESS(r.status) ? TcpEvent::AcceptCompleted : TcpEvent::AcceptFailed);
    return STATUS_SUCCESS;
}

// Takes over the accept request the socket handed back: the connection
// object is bound to the listening object and enters SYN_RCVD.
bool HookAccept(DriverState& state, const SlotView& v, kern::TdiEventArgs& args) {
    kern::Request& accept = *args.request;
    if (accept.file_object == nullptr)
        return false;
    const uintptr_t conn_key = accept.file_object->key();
    ObjectTable& table = *state.tables.objects;
    // This lock is kept to the end of the function and also covers the connection, which is why
    // that one is found with FindLocked.
    LockedObject addr = table.FindObject(v.key);
    if (!addr)
        return false;
    ObjectRecord* conn = table.FindLocked(conn_key);
    if (conn == nullptr)
        return false;
    const kern::TransportAddress& remote = args.remote;
    // The peer's address must be as long as the listener's own, and short enough to store.
    if (remote.length() != addr->local.length() || remote.length() > kern::kMaxTransportAddress)
        return false;
    // A fresh record for the new connection, keeping whose it is.
    const uint32_t pid = conn->pid;
    // Pid, owner, device and context are saved first because ResetObject clears the record; the
    // owner is moved, not copied.
    kern::PoolBuffer owner = std::move(conn->owner);
    // Falls back to the listener's device when the connection has none.
    kern::Device* device = conn->device != nullptr ? conn->device : addr->device;
    void* context = conn->context;
    table.ResetObject(*conn);
    conn->pid = pid;
    conn->owner = std::move(owner);
    conn->device = device;
    conn->kind = kObjectConnection;
    conn->protocol = kProtoTcp;
    conn->context = context;
    conn->address_object = v.key;
    conn->remote = remote;
    // Uses the address the caller reached if its length fits, otherwise the one the listener is
    // bound to, which may be the any-address.
    conn->local = args.local.length() == addr->local.length() ? args.local : addr->local;
    if (!NT_SUCCESS(TcpAcceptHandedOver(table, *conn)))
        return false;
    // Pushed once everything else has succeeded. On a false return the request carries no
    // completion from here, and OnConnect completes it as failed.
    accept.PushCompletion(&AcceptCompleted, reinterpret_cast<void*>(conn_key), v.filter);
    return true;
}

// An incoming connection or datagram on an address object, decided against
// the rules: its record, the deciding rule, the decision and the socket's own
// callback of the event's type.
struct IncomingDecision {
    // Owns its token copy, so the decision stays usable after the object lock is released.
    DecisionRecord d;
    flt_rule rule;
    uint32_t decision = 0;
    EventSlot socket;
};

// False when the address object is gone. reached: the end the caller
// reached, when told.
bool DecideIncoming(DriverState& state, uintptr_t key, uint32_t event, uint32_t slot,
                    const kern::TransportAddress& remote, const kern::TransportAddress* reached,
                    IncomingDecision* in) {
    LockedObject addr = state.tables.objects->FindObject(key);
    if (!addr)
        return false;
    // On a listener bound to every address, the one address of them it
    // connected to.
    const kern::TransportAddress& local =
        reached != nullptr && reached->length() == addr->local.length() ? *reached : addr->local;
    // Remote is the source and local the destination, as the event is incoming.
    BuildDecisionRecord(in->d, *addr, event, kDirIn, remote, local);
    // A connect is recorded as TCP whatever protocol the address object carries, and this must
    // precede the matching.
    if (event == kEventConnect)
        in->d.record.protocol = kProtoTcp;
    in->decision = DecideRecord(state, in->d, in->rule);
    // Copied while the lock is held; the callers use it after this function has returned and
    // released the object.
    in->socket = addr->slots[slot];
    return true;
}

NTSTATUS OnConnect(void* context, kern::TdiEventArgs& args) {
    SlotView v = Resolve(context);
    // Cleared so that a non-null value after the socket's callback is surely one it handed back.
    args.request = nullptr;
    if (v.state == nullptr)
        return STATUS_CONNECTION_REFUSED;
    DriverState& state = *v.state;
    IncomingDecision in;
    if (!DecideIncoming(state, v.key, kEventConnect, kern::TDI_EVENT_CONNECT, args.remote,
                        &args.local, &in))
        return STATUS_CONNECTION_REFUSED;
    DecisionRecord& d = in.d;
    const flt_rule& rule = in.rule;
    const EventSlot& socket = in.socket;
    // A denied connect never reaches the socket. An allowed one without a callback is refused too,
    // and both are logged by the deciding rule.
    if (in.decision != kActionAllow || socket.callback == nullptr) {
        LogDecision(state, d, rule);
        return STATUS_CONNECTION_REFUSED;
    }
    NTSTATUS status = socket.callback(socket.context, args);
    bool accepted = false;
    // This status together with a request means the socket accepts; either alone does not.
    if (status == STATUS_MORE_PROCESSING_REQUIRED && args.request != nullptr) {
        accepted = HookAccept(state, v, args);
        if (!accepted) {
            // Nobody else will finish a request that is not passed on, so it is completed here and
            // then hidden from the caller.
            args.request->Complete(STATUS_UNSUCCESSFUL);
            args.request = nullptr;
        }
    }
    if (!accepted) {
        // An allowed connect that the socket did not take is logged as failed, with the status its
        // callback gave.
        d.record.type = kEventFailed;
        d.record.status = status;
    }
    LogDecision(state, d, rule);
    // The caller may see STATUS_MORE_PROCESSING_REQUIRED just when a request comes with it; a
    // handover that failed is turned into a refusal.
    return accepted
               ? STATUS_MORE_PROCESSING_REQUIRED
               : (status == STATUS_MORE_PROCESSING_REQUIRED ? STATUS_CONNECTION_REFUSED : status);
}

NTSTATUS OnDisconnect(void* context, kern::TdiEventArgs& args) {
    SlotView v = Resolve(context);
    if (v.state == nullptr)
        return STATUS_SUCCESS;
    // The tracked state changes before the socket is told, so its callback already finds the new
    // one. A connection not in the context table is skipped, and the socket is still called.
    if (uintptr_t conn = ConnectionOf(*v.state, v.key, args.connection_context))
        TcpApply(*v.state->tables.objects, conn,
                 (args.flags & kern::TDI_DISCONNECT_ABORT) ? TcpEvent::PeerAbortiveDisconnect
                                                           : TcpEvent::PeerGracefulDisconnect);
    EventSlot socket = SocketCallback(*v.state, v.key, kern::TDI_EVENT_DISCONNECT);
    return socket.callback != nullptr ? socket.callback(socket.context, args) : STATUS_SUCCESS;
}

NTSTATUS CountedReceiveCompleted(kern::Device* filter, kern::Request& r, void* context) {
    // Bytes of a failed receive are not counted.
    if (NT_SUCCESS(r.status))
        CountReceive(StateOf(*filter), reinterpret_cast<uintptr_t>(context),
                     static_cast<uint32_t>(r.information));
    return STATUS_SUCCESS;
}

NTSTATUS OnReceive(void* context, kern::TdiEventArgs& args) {
    SlotView v = Resolve(context);
    if (v.state == nullptr)
        return STATUS_DATA_NOT_ACCEPTED;
    EventSlot socket = SocketCallback(*v.state, v.key, args.type);
    if (socket.callback == nullptr)
        return STATUS_DATA_NOT_ACCEPTED;
    NTSTATUS status = socket.callback(socket.context, args);
    uintptr_t conn = ConnectionOf(*v.state, v.key, args.connection_context);
    // Counts what the callback took at once; the completion below counts the rest. If it takes 100
    // bytes and its request later ends with 1400, the connection has 1500.
    CountReceive(*v.state, conn, args.bytes_taken);
    if (status == STATUS_MORE_PROCESSING_REQUIRED && args.request != nullptr)
        args.request->PushCompletion(&CountedReceiveCompleted, reinterpret_cast<void*>(conn),
                                     v.filter);
    return status;
}

NTSTATUS OnChainedReceive(void* context, kern::TdiEventArgs& args) {
    SlotView v = Resolve(context);
    if (v.state == nullptr)
        return STATUS_DATA_NOT_ACCEPTED;
    EventSlot socket = SocketCallback(*v.state, v.key, args.type);
    if (socket.callback == nullptr)
        return STATUS_DATA_NOT_ACCEPTED;
    NTSTATUS status = socket.callback(socket.context, args);
    // Both statuses mean that the socket keeps the chained data, so all the indicated bytes count;
    // with another status none do.
    if (status == STATUS_SUCCESS || status == STATUS_PENDING)
        CountReceive(*v.state, ConnectionOf(*v.state, v.key, args.connection_context),
                     args.indicated);
    return status;
}

NTSTATUS OnReceiveDatagram(void* context, kern::TdiEventArgs& args) {
    SlotView v = Resolve(context);
    if (v.state == nullptr)
        return STATUS_DATA_NOT_ACCEPTED;
    DriverState& state = *v.state;
    IncomingDecision in;
    // No reached address is passed, so the record names the address the object is bound to.
    if (!DecideIncoming(state, v.key, kEventDatagram, kern::TDI_EVENT_RECEIVE_DATAGRAM, args.remote,
                        nullptr, &in))
        return STATUS_DATA_NOT_ACCEPTED;
    // Logged before the decision is tested, so denied datagrams are recorded as well, with their
    // full available size.
    LogDatagram(state, in.d, in.rule, args.available);
    if (in.decision != kActionAllow || in.socket.callback == nullptr)
        return STATUS_DATA_NOT_ACCEPTED;
    return in.socket.callback(in.socket.context, args);
}

}  // namespace

// Normal and expedited data share a callback, which tells them apart by args.type when it picks
// the socket's slot. Null means the driver has no callback for the type.
kern::TdiEventCallback DriverEventCallback(uint32_t type) {
    switch (type) {
        case kern::TDI_EVENT_CONNECT:
            return &OnConnect;
        case kern::TDI_EVENT_DISCONNECT:
            return &OnDisconnect;
        case kern::TDI_EVENT_RECEIVE:
        case kern::TDI_EVENT_RECEIVE_EXPEDITED:
            return &OnReceive;
        case kern::TDI_EVENT_RECEIVE_DATAGRAM:
            return &OnReceiveDatagram;
        case kern::TDI_EVENT_CHAINED_RECEIVE:
        case kern::TDI_EVENT_CHAINED_RECEIVE_EXPEDITED:
            return &OnChainedReceive;
        default:
            return nullptr;
    }
}

}  // namespace cv::drv
