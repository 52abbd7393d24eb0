#include "driver/seccomp/seccomp_transport.h"

#include <utility>

#include "driver/kernel/caller_identity.h"
#include "driver/kernel/irql.h"

namespace cv::seccomp {
namespace {

// Indications of the transport run at dispatch level without a process.
class TransportContext {
  public:
    TransportContext() : irql_(kern::Irql::Dispatch), identity_(kern::CallerIdentity{}) {}

  private:
    kern::ScopedIrql irql_;
    kern::ScopedCallerIdentity identity_;
};

// Completions of connects and accepts run on a supervisor thread that may
// wait: at passive level (so the driver queries the new local address at
// once instead of deferring it to a work item), still without a process.
class CompletionContext {
  public:
    CompletionContext() : identity_(kern::CallerIdentity{}) {}

  private:
    kern::ScopedCallerIdentity identity_;
};

}  // namespace


const char* TransportDeviceName(int protocol) {
    return protocol == 6 ? kTcpDeviceName : protocol == 17 ? kUdpDeviceName : kRawIpDeviceName;
}

SeccompTransport::SeccompTransport(kern::IoManager& io) : io_(io) {
    for (auto& f : driver_.major_function)
        f = &SeccompTransport::Dispatch;
    const char* names[3] = {kTcpDeviceName, kUdpDeviceName, kRawIpDeviceName};
    for (int i = 0; i < 3; ++i) {
        io_.CreateDevice(&driver_, names[i], false, &devices_[i]);
        if (devices_[i] != nullptr)
            devices_[i]->extension = this;
    }
}

SeccompTransport::~SeccompTransport() {
    for (kern::Device* d : devices_) {
        if (d != nullptr)
            io_.DeleteDevice(d);
    }
}

void SeccompTransport::SetArrivalObserver(std::function<void(Request&)> observer) {
    std::lock_guard g(lock_);
    observer_ = std::move(observer);
}

void SeccompTransport::SetLocalAddress(const TransportObject& object,
                                       const TransportAddress& local) {
    std::lock_guard g(lock_);
    auto it = objects_.find(&object);
    if (it != objects_.end())
        it->second.local = local;
}

size_t SeccompTransport::object_count() const {
    std::lock_guard g(lock_);
    return objects_.size();
}

NTSTATUS SeccompTransport::Dispatch(kern::Device& device, Request& request) {
    return static_cast<SeccompTransport*>(device.extension)->Handle(device, request);
}

void SeccompTransport::CancelConnect(Request& request) {
    kern::ReleaseCancelLock();
    auto* self = static_cast<SeccompTransport*>(request.driver_context[0]);
    {
        std::lock_guard g(self->lock_);
        auto it = self->objects_.find(request.file_object);
        if (it == self->objects_.end() || it->second.pending_connect != &request)
            return;
        it->second.pending_connect = nullptr;
    }
    TransportContext ctx;
    request.Complete(STATUS_CANCELLED);
}

bool SeccompTransport::CompleteConnect(const TransportObject& object, NTSTATUS status) {
    Request* r = nullptr;
    {
        std::lock_guard g(lock_);
        auto it = objects_.find(&object);
        if (it == objects_.end() || it->second.pending_connect == nullptr)
            return false;
        // Emptying the field under lock_ takes the right to complete: a cancel that comes later
        // finds null and leaves the request alone, and a second call returns false.
        r = std::exchange(it->second.pending_connect, nullptr);
    }
    // Whoever takes the request off the object completes it.
    r->SetCancelRoutine(nullptr);
    // The driver may query the local address during completion, which enters Handle and takes
    // lock_, so the lock must be free by now. For the query to see the new address,
    // SetLocalAddress has to come first.
    CompletionContext ctx;
    r->Complete(status);
    return true;
}

NTSTATUS SeccompTransport::Handle(kern::Device& device, Request& request) {
    using namespace kern;
    TransportObject* o = request.file_object;
    std::unique_lock g(lock_);
    switch (request.major) {
        case IRP_MJ_CREATE: {
            Object& s = objects_[o];
            s = Object{};
            s.protocol = &device == devices_[0] ? 6 : &device == devices_[1] ? 17 : 0;
            s.kind = o->kind();
            if (s.kind == TransportObjectKind::Address)
                s.local = o->ea_address;
            s.context = o->ea_context;
            o->transport_context = this;
            g.unlock();
            request.Complete(STATUS_SUCCESS);
            return STATUS_SUCCESS;
        }
        case IRP_MJ_CLOSE:
            objects_.erase(o);
            g.unlock();
            request.Complete(STATUS_SUCCESS);
            return STATUS_SUCCESS;
        case IRP_MJ_DEVICE_CONTROL:
            // The provider sends only internal requests; user-mode ones pass.
            request.minor = TdiCodeOfIoctl(request.ioctl_code);
            break;
        case IRP_MJ_INTERNAL_DEVICE_CONTROL:
            break;
        default:
            g.unlock();
            request.Complete(STATUS_SUCCESS);
            return STATUS_SUCCESS;
    }
    auto it = objects_.find(o);
    Object* s = it == objects_.end() ? nullptr : &it->second;
    NTSTATUS status = STATUS_SUCCESS;
    size_t info = 0;
    switch (request.minor) {
        case TDI_ASSOCIATE_ADDRESS: {
            auto* addr = reinterpret_cast<const TransportObject*>(request.tdi.address_object);
            if (s == nullptr || objects_.count(addr) == 0) {
                status = STATUS_INVALID_PARAMETER;
            } else {
                s->associated = addr;
            }
            break;
        }
        case TDI_DISASSOCIATE_ADDRESS:
            if (s != nullptr)
                s->associated = nullptr;
            break;
        case TDI_CONNECT:
            if (s == nullptr) {
                status = STATUS_INVALID_PARAMETER;
                break;
            }
            s->remote = request.tdi.remote;
            if (s->protocol == 6) {
                // Pending until the supervisor's connect on the socket has finished.
                request.MarkPending();
                request.driver_context[0] = this;
                s->pending_connect = &request;
                std::function<void(Request&)> observer = observer_;
                g.unlock();
                request.SetCancelRoutine(&SeccompTransport::CancelConnect);
                if (request.cancelled() && request.SetCancelRoutine(nullptr) != nullptr) {
                    std::unique_lock again(lock_);
                    auto at = objects_.find(o);
                    if (at != objects_.end() && at->second.pending_connect == &request) {
                        at->second.pending_connect = nullptr;
                        again.unlock();
                        request.Complete(STATUS_CANCELLED);
                    }
                    return STATUS_PENDING;
                }
                // Told last: from here on the request may be completed on
                // another thread at any moment.
                if (observer)
                    observer(request);
                return STATUS_PENDING;
            }
            break;
        case TDI_LISTEN:
        case TDI_ACCEPT:
            status = STATUS_NOT_SUPPORTED;  // only callback-based accepting
            break;
        case TDI_SEND:
        case TDI_RECEIVE:
        case TDI_SEND_DATAGRAM:
        case TDI_RECEIVE_DATAGRAM:
            info = request.tdi.length;
            break;
        case TDI_SET_EVENT_HANDLER:
            if (s != nullptr && request.tdi.event_type < kTdiEventTypes) {
                s->regs[request.tdi.event_type] = {request.tdi.event_handler,
                                                   request.tdi.event_context};
            }
            break;
        case TDI_QUERY_INFORMATION:
            if (request.tdi.query_type == TDI_QUERY_ADDRESS_INFO && s != nullptr) {
                TransportAddress a = s->local;
                if (a.empty() && s->associated != nullptr) {
                    auto at = objects_.find(s->associated);
                    if (at != objects_.end())
                        a = at->second.local;
                }
                request.tdi.query_address = a;
                info = kAddressInfoBufferSize;
            }
            break;
        default:
            break;
    }
    g.unlock();
    request.Complete(status, NT_SUCCESS(status) ? info : 0);
    return status;
}

SeccompTransport::Registration SeccompTransport::RegistrationOf(const TransportObject* o,
                                                                uint32_t type) const {
    std::lock_guard g(lock_);
    auto it = objects_.find(o);
    if (it == objects_.end() || type >= kern::kTdiEventTypes)
        return {};
    return it->second.regs[type];
}

SeccompTransport::Registration SeccompTransport::ConnectionRegistration(
    const TransportObject& connection, uint32_t type, void** context) const {
    std::lock_guard g(lock_);
    auto it = objects_.find(&connection);
    if (it == objects_.end())
        return {};
    *context = it->second.context;
    auto at = objects_.find(it->second.associated);
    if (at == objects_.end())
        return {};
    return at->second.regs[type];
}

SeccompTransport::Offer SeccompTransport::OfferConnection(const TransportObject& address_object,
                                                          const TransportAddress& caller,
                                                          const TransportAddress& local) {
    Registration reg = RegistrationOf(&address_object, kern::TDI_EVENT_CONNECT);
    Offer offer;
    if (reg.handler == nullptr)
        return offer;
    kern::TdiEventArgs args;
    args.type = kern::TDI_EVENT_CONNECT;
    args.remote = caller;
    args.local = local;
    {
        TransportContext ctx;
        offer.status = reg.handler(reg.context, args);
    }
    if (offer.status != STATUS_MORE_PROCESSING_REQUIRED || args.request == nullptr)
        return offer;
    offer.accept = args.request;
    std::lock_guard g(lock_);
    auto it = objects_.find(args.request->file_object);
    if (it != objects_.end()) {
        it->second.remote = caller;
        it->second.associated = &address_object;
    }
    return offer;
}

void SeccompTransport::CompleteAccept(Request& accept, NTSTATUS status) {
    // Gives the same context as a connect's completion, so the driver can query the local address
    // at once.
    CompletionContext ctx;
    accept.Complete(status);
}

NTSTATUS SeccompTransport::IndicateDatagram(const TransportObject& address_object,
                                            const TransportAddress& sender, uint32_t length) {
    uint32_t type = kern::TDI_EVENT_CHAINED_RECEIVE_DATAGRAM;
    Registration reg = RegistrationOf(&address_object, type);
    if (reg.handler == nullptr) {
        type = kern::TDI_EVENT_RECEIVE_DATAGRAM;
        reg = RegistrationOf(&address_object, type);
    }
    if (reg.handler == nullptr)
        return STATUS_DATA_NOT_ACCEPTED;
    kern::TdiEventArgs args;
    args.type = type;
    args.remote = sender;
    args.indicated = length;
    args.available = length;
    TransportContext ctx;
    return reg.handler(reg.context, args);
}

NTSTATUS SeccompTransport::IndicateReceive(const TransportObject& connection, uint32_t length) {
    kern::TdiEventArgs args;
    Registration reg =
        ConnectionRegistration(connection, kern::TDI_EVENT_RECEIVE, &args.connection_context);
    if (reg.handler == nullptr)
        return STATUS_DATA_NOT_ACCEPTED;
    args.type = kern::TDI_EVENT_RECEIVE;
    args.indicated = length;
    args.available = length;
    TransportContext ctx;
    return reg.handler(reg.context, args);
}

NTSTATUS SeccompTransport::IndicateDisconnect(const TransportObject& connection, uint32_t flags) {
    kern::TdiEventArgs args;
    Registration reg =
        ConnectionRegistration(connection, kern::TDI_EVENT_DISCONNECT, &args.connection_context);
    if (reg.handler == nullptr)
        return STATUS_SUCCESS;
    args.type = kern::TDI_EVENT_DISCONNECT;
    args.flags = flags;
    TransportContext ctx;
    return reg.handler(reg.context, args);
}

}  // namespace cv::seccomp
