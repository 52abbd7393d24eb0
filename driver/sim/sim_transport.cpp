#include "driver/sim/sim_transport.h"

#include <algorithm>
#include <unordered_map>

#include "driver/kernel/caller_identity.h"
#include "driver/kernel/irql.h"

namespace cv::sim {

namespace {

struct SimObject {
    int protocol = 0;
    kern::TransportObjectKind kind = kern::TransportObjectKind::Control;
    TransportAddress local;
    TransportAddress remote;
    const TransportObject* associated = nullptr;
    void* context = nullptr;
    SimTransport::Registration regs[kern::kTdiEventTypes];
};

uint16_t Swap16(uint16_t v) {
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}

// Callbacks and completions of the transport run at dispatch level without a process.
class TransportContext {
  public:
    TransportContext() : irql_(kern::Irql::Dispatch), identity_(kern::CallerIdentity{}) {}

  private:
    kern::ScopedIrql irql_;
    kern::ScopedCallerIdentity identity_;
};

}  // namespace

struct SimTransport::State {
    mutable std::mutex m;
    std::map<int, Plan> plans;
    std::optional<TransportAddress> query_override;
    TransportAddress datagram_source;
    std::deque<Request*> pending;
    std::unordered_map<const TransportObject*, SimObject> objects;
    uint16_t next_port = 49152;
    int received[16] = {};
    uint64_t fast_sent = 0;

    Plan PlanFor(int kind) const {
        auto it = plans.find(kind);
        return it == plans.end() ? Plan{} : it->second;
    }
    // The local end a connection reports: its address object's, with the host's
    // address when that one is bound to any address.
    TransportAddress LocalOf(const TransportObject* o, uint32_t host) const {
        auto it = objects.find(o);
        if (it == objects.end())
            return {};
        const SimObject& s = it->second;
        TransportAddress a = s.local;
        if (a.empty() && s.associated != nullptr) {
            auto at = objects.find(s.associated);
            if (at != objects.end())
                a = at->second.local;
        }
        if (s.kind == kern::TransportObjectKind::Connection && a.is_ipv4() && a.addr_net() == 0)
            a = TransportAddress::Ipv4(host, a.port_net());
        return a;
    }
};

SimTransport::SimTransport(kern::IoManager& io, uint32_t host_addr_net)
    : io_(io), host_addr_(host_addr_net), state_(std::make_unique<State>()) {
    for (auto& f : driver_.major_function)
        f = &SimTransport::Dispatch;
    const char* names[3] = {kTcpDeviceName, kUdpDeviceName, kRawIpDeviceName};
    for (int i = 0; i < 3; ++i) {
        io_.CreateDevice(&driver_, names[i], false, &devices_[i]);
        if (devices_[i] != nullptr)
            devices_[i]->extension = this;
    }
}

SimTransport::~SimTransport() {
    for (kern::Device* d : devices_)
        io_.DeleteDevice(d);
}

kern::Device* SimTransport::device(int protocol) const {
    return protocol == 6 ? devices_[0] : protocol == 17 ? devices_[1] : devices_[2];
}

int SimTransport::protocol_of(const kern::Device* d) const {
    return d == devices_[0] ? 6 : d == devices_[1] ? 17 : 0;
}

void SimTransport::SetPlan(int kind, Plan plan) {
    std::lock_guard g(state_->m);
    state_->plans[kind] = plan;
}

void SimTransport::ResetPlans() {
    std::lock_guard g(state_->m);
    state_->plans.clear();
}

void SimTransport::SetDatagramSource(const TransportAddress& sender) {
    std::lock_guard g(state_->m);
    state_->datagram_source = sender;
}

void SimTransport::SetQueryOverride(std::optional<TransportAddress> address) {
    std::lock_guard g(state_->m);
    state_->query_override = address;
}

std::vector<Request*> SimTransport::pending() const {
    std::lock_guard g(state_->m);
    return {state_->pending.begin(), state_->pending.end()};
}

Request* SimTransport::pending_of(uint8_t tdi_code) const {
    std::lock_guard g(state_->m);
    for (Request* r : state_->pending)
        if (r->major != kern::IRP_MJ_CREATE && r->minor == tdi_code)
            return r;
    return nullptr;
}

bool SimTransport::CompletePending(Request* request, NTSTATUS status, size_t information) {
    {
        std::lock_guard g(state_->m);
        auto it = std::find(state_->pending.begin(), state_->pending.end(), request);
        if (it == state_->pending.end())
            return false;
        state_->pending.erase(it);
    }
    // Whoever takes the request off the list completes it.
    request->SetCancelRoutine(nullptr);
    TransportContext ctx;
    request->Complete(status, NT_SUCCESS(status) ? information : 0);
    return true;
}

void SimTransport::CancelPending(Request& request) {
    kern::ReleaseCancelLock();
    auto* self = static_cast<SimTransport*>(request.driver_context[0]);
    {
        std::lock_guard g(self->state_->m);
        auto it = std::find(self->state_->pending.begin(), self->state_->pending.end(), &request);
        if (it == self->state_->pending.end())
            return;
        self->state_->pending.erase(it);
    }
    request.Complete(STATUS_CANCELLED);
}

NTSTATUS SimTransport::Dispatch(kern::Device& device, Request& request) {
    return static_cast<SimTransport*>(device.extension)->Handle(device, request);
}

NTSTATUS SimTransport::FastSend(void* context, Request& send) {
    auto* self = static_cast<SimTransport*>(context);
    {
        std::lock_guard g(self->state_->m);
        self->state_->fast_sent += send.tdi.length;
    }
    send.Complete(STATUS_SUCCESS, send.tdi.length);
    return STATUS_SUCCESS;
}

NTSTATUS SimTransport::Finish(Request& request, const Plan& plan, size_t information) {
    if (plan.pend) {
        request.MarkPending();
        request.driver_context[0] = this;
        {
            std::lock_guard g(state_->m);
            state_->pending.push_back(&request);
        }
        request.SetCancelRoutine(&SimTransport::CancelPending);
        if (request.cancelled() && request.SetCancelRoutine(nullptr) != nullptr) {
            std::unique_lock g(state_->m);
            auto it = std::find(state_->pending.begin(), state_->pending.end(), &request);
            if (it != state_->pending.end()) {
                state_->pending.erase(it);
                g.unlock();
                request.Complete(STATUS_CANCELLED);
            }
        }
        return STATUS_PENDING;
    }
    request.Complete(plan.status, NT_SUCCESS(plan.status) ? information : 0);
    return plan.status;
}

NTSTATUS SimTransport::Handle(kern::Device& device, Request& request) {
    using namespace kern;
    TransportObject* o = request.file_object;
    std::unique_lock g(state_->m);
    switch (request.major) {
        case IRP_MJ_CREATE: {
            Plan plan = state_->PlanFor(kPlanCreate);
            if (plan.pend || NT_SUCCESS(plan.status)) {
                SimObject& s = state_->objects[o];
                s = SimObject{};
                s.protocol = protocol_of(&device);
                s.kind = o->kind();
                if (s.kind == TransportObjectKind::Address) {
                    s.local = o->ea_address;
                    if (s.local.is_ipv4() && s.local.port_net() == 0)
                        s.local =
                            TransportAddress::Ipv4(s.local.addr_net(), Swap16(state_->next_port++));
                }
                s.context = o->ea_context;
                o->transport_context = this;
            }
            g.unlock();
            return Finish(request, plan, 0);
        }
        case IRP_MJ_CLOSE:
            state_->objects.erase(o);
            g.unlock();
            request.Complete(STATUS_SUCCESS);
            return STATUS_SUCCESS;
        case IRP_MJ_DEVICE_CONTROL:
            if (request.ioctl_code == kIoctlTdiQueryDirectSendHandler) {
                g.unlock();
                request.fast_send = &SimTransport::FastSend;
                request.fast_send_context = this;
                request.Complete(STATUS_SUCCESS, sizeof(void*));
                return STATUS_SUCCESS;
            }
            request.minor = TdiCodeOfIoctl(request.ioctl_code);
            break;
        case IRP_MJ_INTERNAL_DEVICE_CONTROL:
            break;
        default:
            g.unlock();
            request.Complete(STATUS_SUCCESS);
            return STATUS_SUCCESS;
    }

    // TDI requests.
    state_->received[request.minor & 15]++;
    auto it = state_->objects.find(o);
    SimObject* s = it == state_->objects.end() ? nullptr : &it->second;
    Plan plan = state_->PlanFor(request.minor);
    size_t info = 0;
    switch (request.minor) {
        case TDI_ASSOCIATE_ADDRESS: {
            auto* addr = reinterpret_cast<const TransportObject*>(request.tdi.address_object);
            if (s == nullptr || state_->objects.count(addr) == 0)
                plan = {STATUS_INVALID_PARAMETER};
            else if (NT_SUCCESS(plan.status))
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
        case TDI_RECEIVE_DATAGRAM:
            request.tdi.datagram_source = state_->datagram_source;
            info = request.tdi.length;
            break;
        case TDI_SEND:
        case TDI_RECEIVE:
        case TDI_SEND_DATAGRAM:
            info = request.tdi.length;
            break;
        case TDI_SET_EVENT_HANDLER:
            if (s != nullptr && request.tdi.event_type < kTdiEventTypes)
                s->regs[request.tdi.event_type] = {request.tdi.event_handler,
                                                   request.tdi.event_context};
            break;
        case TDI_QUERY_INFORMATION:
            if (request.tdi.query_type == TDI_QUERY_ADDRESS_INFO) {
                request.tdi.query_address = state_->query_override ? *state_->query_override
                                                                   : state_->LocalOf(o, host_addr_);
                info = kAddressInfoBufferSize;
            }
            break;
        default:
            break;
    }
    g.unlock();
    return Finish(request, plan, info);
}

SimTransport::Registration SimTransport::registration(const TransportObject& address_object,
                                                      uint32_t type) const {
    std::lock_guard g(state_->m);
    auto it = state_->objects.find(&address_object);
    if (it == state_->objects.end() || type >= kern::kTdiEventTypes)
        return {};
    return it->second.regs[type];
}

SimTransport::Registration SimTransport::RegistrationOfConnection(const TransportObject& connection,
                                                                  uint32_t type,
                                                                  void** connection_context) const {
    std::lock_guard g(state_->m);
    auto it = state_->objects.find(&connection);
    if (it == state_->objects.end())
        return {};
    *connection_context = it->second.context;
    auto at = state_->objects.find(it->second.associated);
    if (at == state_->objects.end())
        return {};
    return at->second.regs[type];
}

TransportAddress SimTransport::local_address(const TransportObject& object) const {
    std::lock_guard g(state_->m);
    return state_->LocalOf(&object, host_addr_);
}

int SimTransport::received(uint8_t tdi_code) const {
    std::lock_guard g(state_->m);
    return state_->received[tdi_code & 15];
}

uint64_t SimTransport::fast_sent() const {
    std::lock_guard g(state_->m);
    return state_->fast_sent;
}

SimTransport::Offer SimTransport::OfferConnection(TransportObject& address_object,
                                                  const TransportAddress& caller,
                                                  const TransportAddress& local) {
    Registration reg = registration(address_object, kern::TDI_EVENT_CONNECT);
    Offer offer;
    if (reg.handler == nullptr) {
        offer.callback_status = STATUS_CONNECTION_REFUSED;
        return offer;
    }
    kern::TdiEventArgs args;
    args.type = kern::TDI_EVENT_CONNECT;
    args.remote = caller;
    args.local = local;
    {
        TransportContext ctx;
        offer.callback_status = reg.handler(reg.context, args);
    }
    if (offer.callback_status != STATUS_MORE_PROCESSING_REQUIRED || args.request == nullptr)
        return offer;
    Request* accept = args.request;
    offer.accept = accept;
    Plan plan;
    {
        std::lock_guard g(state_->m);
        plan = state_->PlanFor(kPlanAccept);
        auto it = state_->objects.find(accept->file_object);
        if (it != state_->objects.end()) {
            it->second.remote = caller;
            it->second.associated = &address_object;
        }
    }
    TransportContext ctx;
    Finish(*accept, plan, 0);
    return offer;
}

NTSTATUS SimTransport::IndicateReceive(TransportObject& connection, uint32_t indicated,
                                       uint32_t available, bool expedited) {
    uint32_t type = expedited ? kern::TDI_EVENT_RECEIVE_EXPEDITED : kern::TDI_EVENT_RECEIVE;
    kern::TdiEventArgs args;
    Registration reg = RegistrationOfConnection(connection, type, &args.connection_context);
    if (reg.handler == nullptr)
        return STATUS_DATA_NOT_ACCEPTED;
    args.type = type;
    args.indicated = indicated;
    args.available = available;
    TransportContext ctx;
    NTSTATUS st = reg.handler(reg.context, args);
    if (st == STATUS_MORE_PROCESSING_REQUIRED && args.request != nullptr) {
        uint32_t rest = available > args.bytes_taken ? available - args.bytes_taken : 0;
        args.request->Complete(STATUS_SUCCESS, std::min(rest, args.request->tdi.length));
    }
    return st;
}

NTSTATUS SimTransport::IndicateChainedReceive(TransportObject& connection, uint32_t length,
                                              bool expedited) {
    uint32_t type =
        expedited ? kern::TDI_EVENT_CHAINED_RECEIVE_EXPEDITED : kern::TDI_EVENT_CHAINED_RECEIVE;
    kern::TdiEventArgs args;
    Registration reg = RegistrationOfConnection(connection, type, &args.connection_context);
    if (reg.handler == nullptr)
        return STATUS_DATA_NOT_ACCEPTED;
    args.type = type;
    args.indicated = length;
    args.available = length;
    TransportContext ctx;
    return reg.handler(reg.context, args);
}

NTSTATUS SimTransport::IndicateDatagram(TransportObject& address_object,
                                        const TransportAddress& sender,
                                        std::span<const uint8_t> data) {
    uint32_t type = kern::TDI_EVENT_CHAINED_RECEIVE_DATAGRAM;
    Registration reg = registration(address_object, type);
    if (reg.handler == nullptr) {
        type = kern::TDI_EVENT_RECEIVE_DATAGRAM;
        reg = registration(address_object, type);
    }
    if (reg.handler == nullptr)
        return STATUS_DATA_NOT_ACCEPTED;
    kern::TdiEventArgs args;
    args.type = type;
    args.remote = sender;
    args.indicated = static_cast<uint32_t>(data.size());
    args.available = args.indicated;
    args.data = data;
    TransportContext ctx;
    return reg.handler(reg.context, args);
}

NTSTATUS SimTransport::IndicateDisconnect(TransportObject& connection, uint32_t flags) {
    kern::TdiEventArgs args;
    Registration reg =
        RegistrationOfConnection(connection, kern::TDI_EVENT_DISCONNECT, &args.connection_context);
    if (reg.handler == nullptr)
        return STATUS_SUCCESS;
    args.type = kern::TDI_EVENT_DISCONNECT;
    args.flags = flags;
    TransportContext ctx;
    return reg.handler(reg.context, args);
}

}  // namespace cv::sim
