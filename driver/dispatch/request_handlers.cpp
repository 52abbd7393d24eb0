/*
 * Decides and tracks the transport requests of sockets. HandleTdiRequest picks a handler by minor
 * code; the handler finds the socket's ObjectRecord by its file object's key, updates or judges it
 * under the object lock, and returns a HandlerResult for the executor. Work that needs the outcome
 * of a request is left to a completion routine, which finds the same record again by the same key:
 * connection state, received bytes and the decision on incoming datagrams. SetEventHandler covers
 * traffic that arrives through callbacks by saving the socket's own callback in a slot and
 * registering the driver's instead.
 */
#include "driver/dispatch/request_handlers.h"

#include "common/tcp_states.h"
#include "driver/dispatch/event_callbacks.h"
#include "driver/dispatch/filter_device.h"
#include "driver/kernel/caller_identity.h"
#include "driver/kernel/transport_object.h"
#include "driver/state/driver_state.h"
#include "driver/tables/context_table.h"
#include "driver/tables/object_table.h"
#include "driver/tables/tcp_tracker.h"

namespace cv::drv {

namespace {

constexpr uint32_t kLoopbackNet = 0x0100007F;

// Must give the same value on the way down and at completion, since both sides look up the record
// by it. A request without a file object gets 0.
uintptr_t KeyOf(const kern::Request& r) {
    return r.file_object != nullptr ? r.file_object->key() : 0;
}

ObjectTable& Objects(DriverState& s) {
    return *s.tables.objects;
}

// Ties a connection object to an address object, which Connect later needs to learn the local
// address. Deny() without a status means access denied.
HandlerResult Associate(DriverState& state, kern::Request& r) {
    uintptr_t address_key = r.tdi.address_object;
    LockedObject conn = Objects(state).FindObject(KeyOf(r));
    // An address the driver never saw opened is no valid address handle.
    if (!conn || address_key == 0 || Objects(state).FindLocked(address_key) == nullptr)
        return HandlerResult::Deny();
    conn->address_object = address_key;
    // Files the connection's key under the address and the connection's context; Disassociate
    // removes it by the same pair.
    if (!NT_SUCCESS(state.tables.contexts->SetContext(address_key, conn->context, conn->key)))
        return HandlerResult::Deny();
    return HandlerResult::Pass();
}

HandlerResult Disassociate(DriverState& state, kern::Request& r) {
    LockedObject conn = Objects(state).FindObject(KeyOf(r));
    if (conn) {
        // The context entry is found through address_object, so it must be removed before that
        // field is cleared.
        state.tables.contexts->RemoveContext(conn->address_object, conn->context);
        conn->address_object = 0;
    }
    return HandlerResult::Pass();
}

// Decides an outgoing connect. An allowed TCP connect is logged only at completion, when its
// outcome is known; a denied one and any UDP connect are logged at once. Requests on a device with
// another protocol pass undecided.
HandlerResult Connect(kern::Device& filter, DriverState& state, kern::Request& r) {
    const uint32_t protocol = DriverDeviceOf(filter)->protocol;
    if (protocol != kProtoTcp && protocol != kProtoUdp)
        return HandlerResult::Pass();
    const HandlerResult refused = HandlerResult::Deny(STATUS_REMOTE_NOT_LISTENING);

    DecisionRecord d;
    flt_rule rule;
    uint32_t decision;
    bool logs;
    {
        // The lock is held from the lookup until the state change, so the decision and the
        // connection state rest on the same addresses. It is released before logging and
        // allocation.
        LockedObject obj = Objects(state).FindObject(KeyOf(r));
        if (!obj)
            return refused;
        const ObjectRecord* address = obj.get();
        // A TCP connection object has no local address of its own, so it is taken from the
        // associated address object; without one the connect is refused. A UDP object holds its
        // address itself.
        if (protocol == kProtoTcp) {
            address =
                obj->address_object != 0 ? Objects(state).FindLocked(obj->address_object) : nullptr;
            if (address == nullptr)
                return refused;
        }
        const kern::TransportAddress& remote = r.tdi.remote;
        // Local and remote must have the same length, and that length must fit
        // kMaxTransportAddress, before either is stored or used for the decision.
        if (remote.length() != address->local.length() ||
            remote.length() > kern::kMaxTransportAddress)
            return refused;
        obj->remote = remote;
        obj->local = address->local;

        BuildDecisionRecord(d, *obj, kEventConnect, kDirOut, obj->local, remote);
        decision = DecideRecord(state, d, rule);
        logs = rule.log > kLogNone;
        // The state must move before the request goes down, because ConnectCompleted applies the
        // next event to it. If this step fails, the connect is refused even though the rule
        // allowed it.
        if (protocol == kProtoTcp && decision == kActionAllow) {
            if (!NT_SUCCESS(TcpConnectAllowed(Objects(state), *obj)))
                return refused;
            // Marks the connection for the COUNT counters; Count reads this flag on each later
            // send and receive.
            obj->count = logs && rule.log == kLogCount;
        }
    }
    // Without logging the hook gets a null context and ConnectCompleted only updates the state.
    if (protocol == kProtoTcp && decision == kActionAllow) {
        if (!logs)
            return HandlerResult::Hook(&ConnectCompleted);
        auto* ctx = kern::PoolNew<DecisionRecord>(std::move(d));
        // The request will not go down, so no completion will clean up; the connection set up
        // above has to be dropped here.
        if (ctx == nullptr) {
            Objects(state).DropConnection(KeyOf(r), false);
            return HandlerResult::Deny(STATUS_INSUFFICIENT_RESOURCES);
        }
        // From here the record belongs to the hook, and ConnectCompleted frees it.
        HandlerResult h = HandlerResult::Hook(&ConnectCompleted, ctx);
        h.connect_record = ctx;
        return h;
    }
    LogDecision(state, d, rule);
    return decision == kActionAllow ? HandlerResult::Pass() : refused;
}

// Sorts a failed connect into an event type. STATUS_HOST_UNREACHABLE, for example, gives
// kEventUnreachable, and a status not listed gives kEventFailed.
uint32_t FailedConnectType(NTSTATUS status) {
    switch (status) {
        case STATUS_IO_TIMEOUT:
            return kEventConnectTimedOut;
        case STATUS_CANCELLED:
        case STATUS_CONNECTION_ABORTED:
            return kEventConnectAborted;
        case STATUS_CONNECTION_RESET:
        case STATUS_CONNECTION_REFUSED:
            return kEventConnectRefused;
        case STATUS_NETWORK_UNREACHABLE:
        case STATUS_HOST_UNREACHABLE:
        case STATUS_PROTOCOL_UNREACHABLE:
        case STATUS_PORT_UNREACHABLE:
            return kEventUnreachable;
        default:
            return kEventFailed;
    }
}

// Second half of the state change begun in Disconnect. When the request failed, the state stays
// where Disconnect put it.
NTSTATUS DisconnectCompleted(kern::Device* filter, kern::Request& r, void*) {
    if (NT_SUCCESS(r.status))
        TcpApply(*StateOf(*filter).tables.objects, KeyOf(r), TcpEvent::LocalDisconnectCompleted);
    return STATUS_SUCCESS;
}

HandlerResult Disconnect(kern::Device& filter, DriverState& state, kern::Request& r) {
    if (DriverDeviceOf(filter)->protocol != kProtoTcp)
        return HandlerResult::Pass();
    // Applied before the request goes down, so packets sent for the disconnect are already checked
    // against the new state. The abort flag chooses between the abortive and the graceful event.
    TcpApply(Objects(state), KeyOf(r),
             (r.tdi.flags & kern::TDI_DISCONNECT_ABORT) ? TcpEvent::LocalAbortiveDisconnect
                                                        : TcpEvent::LocalGracefulDisconnect);
    return HandlerResult::Hook(&DisconnectCompleted);
}

NTSTATUS ReceiveCompleted(kern::Device* filter, kern::Request& r, void*) {
    // r.information holds the number of bytes received, which is known only at completion; a
    // failed receive counts nothing.
    if (NT_SUCCESS(r.status))
        CountReceive(StateOf(*filter), KeyOf(r), static_cast<uint32_t>(r.information));
    return STATUS_SUCCESS;
}

// Every datagram is decided on its own, with the object's local address as source and the
// request's remote as destination. A send from an unknown object is denied without a record.
HandlerResult SendDatagram(kern::Device& filter, DriverState& state, kern::Request& r) {
    if (DriverDeviceOf(filter)->protocol == kProtoTcp)
        return HandlerResult::Pass();
    DecisionRecord d;
    flt_rule rule;
    uint32_t decision;
    {
        LockedObject obj = Objects(state).FindObject(KeyOf(r));
        if (!obj)
            return HandlerResult::Deny(STATUS_INVALID_ADDRESS);
        BuildDecisionRecord(d, *obj, kEventDatagram, kDirOut, obj->local, r.tdi.remote);
        decision = DecideRecord(state, d, rule);
    }
    LogDatagram(state, d, rule, r.tdi.length);
    return decision == kActionAllow ? HandlerResult::Pass()
                                    : HandlerResult::Deny(STATUS_INVALID_ADDRESS);
}

// The sender is known only once the datagram has arrived, so the decision is made here and not
// when the receive is issued. A refusal turns the completed receive into a failed one.
NTSTATUS ReceiveDatagramCompleted(kern::Device* filter, kern::Request& r, void*) {
    if (!NT_SUCCESS(r.status))
        return STATUS_SUCCESS;
    DriverState& state = StateOf(*filter);
    DecisionRecord d;
    flt_rule rule;
    uint32_t decision;
    {
        LockedObject obj = Objects(state).FindObject(KeyOf(r));
        if (!obj) {
            // Nothing to decide on: fail closed, as a send from such an object is.
            r.status = STATUS_ACCESS_DENIED;
            r.information = 0;
            return STATUS_SUCCESS;
        }
        // The ends are swapped compared with SendDatagram: the datagram's source comes first and
        // the local address is the destination.
        BuildDecisionRecord(d, *obj, kEventDatagram, kDirIn, r.tdi.datagram_source, obj->local);
        decision = DecideRecord(state, d, rule);
    }
    // Must run before information is cleared below, or a denied datagram would be logged with
    // length 0.
    LogDatagram(state, d, rule, static_cast<uint32_t>(r.information));
    if (decision != kActionAllow) {
        r.status = STATUS_ACCESS_DENIED;
        r.information = 0;
    }
    return STATUS_SUCCESS;
}

// Listening starts or stops: a record of type 5 or 6 unless on 127.0.0.1.
void LogListen(DriverState& state, const ObjectRecord& obj, bool start) {
    if (obj.local.addr_net() == kLoopbackNet)
        return;
    DecisionRecord d;
    BuildDecisionRecord(d, obj, start ? kEventListenStart : kEventListenStop, 0, obj.local, {});
    // Only a TDI_EVENT_CONNECT registration leads here, so the protocol is fixed to TCP.
    d.record.protocol = kProtoTcp;
    if (!start)
        d.record.pid = -1;
    QueueEvent(state, d.record, &d.token);
}

// Event types whose callbacks the driver replaces.
bool Intercepted(uint32_t type) {
    switch (type) {
        case kern::TDI_EVENT_CONNECT:
        case kern::TDI_EVENT_DISCONNECT:
        case kern::TDI_EVENT_RECEIVE:
        case kern::TDI_EVENT_RECEIVE_DATAGRAM:
        case kern::TDI_EVENT_RECEIVE_EXPEDITED:
        case kern::TDI_EVENT_CHAINED_RECEIVE:
        case kern::TDI_EVENT_CHAINED_RECEIVE_DATAGRAM:
        case kern::TDI_EVENT_CHAINED_RECEIVE_EXPEDITED:
            return true;
        default:
            return false;
    }
}

// Handles both registering and removing a callback; a null handler means removal. A connect
// callback is what makes a socket listen, so that type also updates the listen table and is
// logged.
HandlerResult SetEventHandler(DriverState& state, kern::Request& r) {
    const uint32_t type = r.tdi.event_type;
    // The type indexes the slots below, so a value past the known ones goes down unchanged.
    if (type >= kern::kTdiEventTypes)
        return HandlerResult::Pass();
    const bool removing = r.tdi.event_handler == nullptr;
    bool log_listen = false;
    DecisionRecord listen;
    {
        LockedObject obj = Objects(state).FindObject(KeyOf(r));
        // A removal for an unknown object is harmless to let through, but a registration would
        // leave its traffic without a slot and is denied.
        if (!obj)
            return removing ? HandlerResult::Pass() : HandlerResult::Deny();
        if (type == kern::TDI_EVENT_CONNECT) {
            if (!removing) {
                // Comes before the slot is written, so a failed AddListen leaves the earlier
                // callback in place.
                if (Objects(state).AddListen(*obj) != STATUS_SUCCESS)
                    return HandlerResult::Deny();
            } else {
                Objects(state).RemoveListen(*obj);
            }
            log_listen = true;
        }
        if (Intercepted(type)) {
            EventSlot& slot = obj->slots[type];
            // The socket's pair must be saved before the request is overwritten, or the slot would
            // hold the driver's own callback. On removal this stores null, and the null handler
            // goes down as it is.
            slot.callback = r.tdi.event_handler;
            slot.context = r.tdi.event_context;
            // For TDI_EVENT_CHAINED_RECEIVE_DATAGRAM a null handler goes down, so the transport
            // has no callback to call for it, though the slot keeps the socket's own.
            if (!removing) {
                // The driver's callback gets the slot: the object's key and
                // the socket's own callback.
                r.tdi.event_handler = type == kern::TDI_EVENT_CHAINED_RECEIVE_DATAGRAM
                                          ? nullptr
                                          : DriverEventCallback(type);
                // The transport keeps a pointer into the ObjectRecord, so the record must neither
                // move nor be freed while the callback is registered.
                r.tdi.event_context = &slot;
            }
        }
        if (log_listen)
            LogListen(state, *obj, !removing);
    }
    return HandlerResult::Pass();
}

}  // namespace

DriverState& StateOf(const kern::Device& filter) {
    // The extension's state pointer starts as null, so it must be set before the device gets its
    // first request.
    return *DriverDeviceOf(filter)->state;
}

namespace {

// Adds length to the object's bytes of one direction and, under the object
// lock, to the global counters of that direction.
void Count(DriverState& state, uintptr_t key, uint32_t length, uint32_t ObjectRecord::*bytes,
           void (ByteCounters::*add)(uint64_t, bool)) {
    // The two member pointers choose the direction. CountSend with 1460 on a counting connection
    // adds 1460 to bytes_out and calls AddSent(1460, true). For an unknown object the global
    // counters still grow, with counted false.
    LockedObject obj = state.tables.objects->FindObject(key);
    bool counted = false;
    if (obj) {
        (*obj).*bytes += length;
        counted = obj->count;
    }
    (state.counters.*add)(length, counted);
}

}  // namespace

void CountSend(DriverState& state, uintptr_t key, uint32_t length) {
    Count(state, key, length, &ObjectRecord::bytes_out, &ByteCounters::AddSent);
}

void CountReceive(DriverState& state, uintptr_t key, uint32_t length) {
    Count(state, key, length, &ObjectRecord::bytes_in, &ByteCounters::AddReceived);
}

// Ends what Connect began. The context is null when the connect was allowed without logging;
// otherwise the event is queued here, with its type and status rewritten if the connect failed.
NTSTATUS ConnectCompleted(kern::Device* filter, kern::Request& r, void* context) {
    DriverState& state = StateOf(*filter);
    auto* d = static_cast<DecisionRecord*>(context);
    const uintptr_t key = KeyOf(r);
    if (!NT_SUCCESS(r.status)) {
        if (d != nullptr) {
            d->record.type = FailedConnectType(r.status);
            d->record.status = r.status;
            QueueEvent(state, d->record, &d->token);
        }
        Objects(state).DropConnection(key, false);
    } else {
        if (d != nullptr)
            QueueEvent(state, d->record, &d->token);
        // If the tracked state does not accept the completion, the caller is told that the connect
        // failed, so it does not use a connection the table does not hold as connected.
        if (!TcpApply(Objects(state), key, TcpEvent::ConnectCompleted)) {
            r.status = STATUS_REMOTE_NOT_LISTENING;
            r.information = 0;
        }
    }
    // Both branches meet here, so the record is freed once and after its last use.
    kern::PoolDelete(d);
    return STATUS_SUCCESS;
}

HandlerResult HandleTdiRequest(kern::Device& filter, kern::Request& r) {
    DriverState& state = StateOf(filter);
    switch (r.minor) {
        case kern::TDI_ASSOCIATE_ADDRESS:
            return Associate(state, r);
        case kern::TDI_DISASSOCIATE_ADDRESS:
            return Disassociate(state, r);
        case kern::TDI_CONNECT:
            return Connect(filter, state, r);
        // Incoming connections are decided in the driver's connect callback, so these two requests
        // are denied outright.
        case kern::TDI_LISTEN:
        case kern::TDI_ACCEPT:
            return HandlerResult::Deny();
        case kern::TDI_DISCONNECT:
            return Disconnect(filter, state, r);
        case kern::TDI_SEND:
            // Counted on the way down with the requested length; there is no completion hook for
            // sends.
            CountSend(state, KeyOf(r), r.tdi.length);
            return HandlerResult::Pass();
        case kern::TDI_RECEIVE:
            // Peeked bytes stay queued and are received again later, so counting them here would
            // count them twice.
            if (r.tdi.flags & kern::TDI_RECEIVE_PEEK)
                return HandlerResult::Pass();
            return HandlerResult::Hook(&ReceiveCompleted);
        case kern::TDI_SEND_DATAGRAM:
            return SendDatagram(filter, state, r);
        case kern::TDI_RECEIVE_DATAGRAM:
            if (DriverDeviceOf(filter)->protocol == kProtoTcp)
                return HandlerResult::Pass();
            return HandlerResult::Hook(&ReceiveDatagramCompleted);
        case kern::TDI_SET_EVENT_HANDLER:
            return SetEventHandler(state, r);
        default:
            return HandlerResult::Pass();
    }
}

}  // namespace cv::drv
