/*
 * Tracks the state of transport objects and delivers events to the handlers registered on them.
 * The three devices share one dispatch routine and point back to the core through their extension.
 * AddObject makes an entry in objects_, Record updates it from requests, and OfferTo, Datagram and
 * OnConnection look up the handler to call. A connection finds its handlers through the address
 * object it is associated with. Registrations are copied under lock_ and called after it is
 * released, so a handler can call back into the core.
 */
#include "driver/kernel/transport_core.h"

namespace cv::kern {

const char* TransportDeviceName(int protocol) {
    return protocol == 6 ? kTcpDeviceName : protocol == 17 ? kUdpDeviceName : kRawIpDeviceName;
}

IndicationContext::IndicationContext() : irql_(Irql::Dispatch), identity_(CallerIdentity{}) {}

TransportCore::TransportCore(IoManager& io, DispatchRoutine dispatch) : io_(io) {
    for (auto& f : driver_.major_function)
        f = dispatch;
    for (int i = 0; i < 3; ++i) {
        // The returned status is not used; a null slot marks a device that was not created.
        io_.CreateDevice(&driver_, kTransportDeviceNames[i], false, &devices_[i]);
        if (devices_[i] != nullptr)
            devices_[i]->extension = this;
    }
}

TransportCore::~TransportCore() {
    for (Device* d : devices_) {
        if (d != nullptr)
            io_.DeleteDevice(d);
    }
}

Device* TransportCore::device(int protocol) const {
    return protocol == 6 ? devices_[0] : protocol == 17 ? devices_[1] : devices_[2];
}

int TransportCore::protocol_of(const Device* d) const {
    return d == devices_[0] ? 6 : d == devices_[1] ? 17 : 0;
}

size_t TransportCore::object_count() const {
    std::lock_guard g(lock_);
    return objects_.size();
}

// Takes no lock, so the caller must hold lock_. Entries are keyed by the object's address, and the
// reset drops whatever an earlier object at the same address left behind.
TransportCore::Object& TransportCore::AddObject(const Device& device, TransportObject& o) {
    Object& s = objects_[&o];
    s = Object{};
    s.protocol = protocol_of(&device);
    s.kind = o.kind();
    if (s.kind == TransportObjectKind::Address)
        s.local = o.ea_address;
    s.context = o.ea_context;
    o.transport_context = this;
    return s;
}

TransportCore::Object* TransportCore::FindObject(const TransportObject* o) {
    auto it = objects_.find(o);
    return it == objects_.end() ? nullptr : &it->second;
}

// Applies a request's side effects to the object's entry and may replace the outcome in *status
// and *info. The caller must hold lock_; s may be null for an object with no entry.
void TransportCore::Record(Request& request, Object* s, NTSTATUS* status, size_t* info) {
    switch (request.minor) {
        case TDI_ASSOCIATE_ADDRESS: {
            // The key is only looked up, not dereferenced, so one absent from objects_ gives
            // STATUS_INVALID_PARAMETER, even over an earlier failure in *status.
            auto* addr = reinterpret_cast<const TransportObject*>(request.tdi.address_object);
            if (s == nullptr || objects_.count(addr) == 0)
                *status = STATUS_INVALID_PARAMETER;
            else if (NT_SUCCESS(*status))
                s->associated = addr;
            break;
        }
        case TDI_DISASSOCIATE_ADDRESS:
            if (s != nullptr)
                s->associated = nullptr;
            break;
        case TDI_CONNECT:
            if (s != nullptr)
                s->remote = request.tdi.remote;
            break;
        case TDI_SEND:
        case TDI_RECEIVE:
        case TDI_SEND_DATAGRAM:
        case TDI_RECEIVE_DATAGRAM:
            *info = request.tdi.length;
            break;
        case TDI_SET_EVENT_HANDLER:
            // A null handler unregisters the event, since delivery treats it as none. A type of 11
            // or more is ignored and *status stays as it was.
            if (s != nullptr && request.tdi.event_type < kTdiEventTypes) {
                s->regs[request.tdi.event_type] = {request.tdi.event_handler,
                                                   request.tdi.event_context};
            }
            break;
        default:
            break;
    }
}

// An object's own address wins, such as the one OfferTo stores on an accepted connection;
// otherwise the associated address object supplies it. The result is empty when neither has one.
// The caller must hold lock_.
TransportAddress TransportCore::LocalOf(const Object& s) const {
    TransportAddress a = s.local;
    if (a.empty() && s.associated != nullptr) {
        auto at = objects_.find(s.associated);
        if (at != objects_.end())
            a = at->second.local;
    }
    return a;
}

TransportCore::Registration TransportCore::registration(const TransportObject& o,
                                                        uint32_t type) const {
    std::lock_guard g(lock_);
    auto it = objects_.find(&o);
    if (it == objects_.end() || type >= kTdiEventTypes)
        return {};
    return it->second.regs[type];
}

NTSTATUS TransportCore::OfferTo(const TransportObject& address_object,
                                const TransportAddress& caller, const TransportAddress& local,
                                Request** accept) {
    *accept = nullptr;
    Registration reg = registration(address_object, TDI_EVENT_CONNECT);
    if (reg.handler == nullptr)
        return STATUS_CONNECTION_REFUSED;
    TdiEventArgs args;
    args.type = TDI_EVENT_CONNECT;
    args.remote = caller;
    args.local = local;
    NTSTATUS status;
    {
        // This scope ends with the handler call, so the indication context is gone before lock_ is
        // taken below.
        IndicationContext ctx;
        status = reg.handler(reg.context, args);
    }
    // Acceptance needs both this status and a request; with only one of them *accept stays null.
    if (status != STATUS_MORE_PROCESSING_REQUIRED || args.request == nullptr)
        return status;
    *accept = args.request;
    std::lock_guard g(lock_);
    // Looked up after the callback because lock_ was free meanwhile. If the connection has no
    // entry, the accept request is still handed back.
    auto it = objects_.find(args.request->file_object);
    if (it != objects_.end()) {
        it->second.remote = caller;
        it->second.associated = &address_object;
        // The end the caller reached, as the query of the connection's local
        // address answers it.
        if (!local.empty())
            it->second.local = local;
    }
    return status;
}

NTSTATUS TransportCore::Datagram(const TransportObject& address_object,
                                 const TransportAddress& sender, uint32_t length,
                                 std::span<const uint8_t> data) {
    // The chained handler is preferred, and args.type tells the callback which of the two events
    // it received.
    uint32_t type = TDI_EVENT_CHAINED_RECEIVE_DATAGRAM;
    Registration reg = registration(address_object, type);
    if (reg.handler == nullptr) {
        type = TDI_EVENT_RECEIVE_DATAGRAM;
        reg = registration(address_object, type);
    }
    if (reg.handler == nullptr)
        return STATUS_DATA_NOT_ACCEPTED;
    TdiEventArgs args;
    args.type = type;
    args.remote = sender;
    args.indicated = length;
    args.available = length;
    args.data = data;
    IndicationContext ctx;
    return reg.handler(reg.context, args);
}

NTSTATUS TransportCore::OnConnection(const TransportObject& connection, uint32_t type,
                                     TdiEventArgs& args, NTSTATUS none) {
    Registration reg;
    {
        std::lock_guard g(lock_);
        auto it = objects_.find(&connection);
        if (it == objects_.end())
            return none;
        args.connection_context = it->second.context;
        // An unassociated connection has a null key here, which finds no entry and returns the
        // caller's chosen status. The index below is unchecked, so type must be less than
        // kTdiEventTypes.
        auto at = objects_.find(it->second.associated);
        if (at == objects_.end())
            return none;
        reg = at->second.regs[type];
    }
    if (reg.handler == nullptr)
        return none;
    args.type = type;
    IndicationContext ctx;
    return reg.handler(reg.context, args);
}

}  // namespace cv::kern
