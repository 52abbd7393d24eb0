/*
 * Plays the layer below the filter: requests come down through Dispatch into Handle, which looks
 * up the plan for their kind and gives it to Finish, which completes them at once or parks them in
 * a pending list. A parked request leaves that list through CompletePending, CancelPending or
 * Finish's own cancel check, and the one that removes it completes it. The offer and indicate
 * methods go the other way, raising events towards the callbacks above. Plans, counters, pending
 * list and object table share lock_, which is released before a request is completed, so
 * completion code may call back in.
 */
#include "driver/sim/sim_transport.h"

#include <algorithm>
#include <unordered_map>

#include "driver/kernel/caller_identity.h"
#include "driver/kernel/irql.h"

namespace cv::sim {

namespace {

// The shifts work on an int, so the cast has to drop the bits above 16: 0xC001 gives 0xC001C0, cut
// to 0x01C0.
uint16_t Swap16(uint16_t v) {
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}

// Completions of the transport run as its callbacks do.
using TransportContext = kern::IndicationContext;

}  // namespace

struct SimTransport::State {
    std::map<int, Plan> plans;
    std::optional<TransportAddress> query_override;
    TransportAddress datagram_source;
    // Not owned, and appended at the back, so the front is the oldest. A pointer here stays valid
    // only until its request is completed.
    std::deque<Request*> pending;
    // Kept in host order so that it can be incremented; Handle swaps it when assigning it.
    uint16_t next_port = 49152;
    int received[16] = {};
    uint64_t fast_sent = 0;

    // The caller holds lock_. The copy stays usable after unlocking, and a kind with no entry gets
    // the default plan, success at once.
    Plan PlanFor(int kind) const {
        auto it = plans.find(kind);
        return it == plans.end() ? Plan{} : it->second;
    }
};

SimTransport::SimTransport(kern::IoManager& io, uint32_t host_addr_net)
    : TransportCore(io, &SimTransport::Dispatch),
      host_addr_(host_addr_net),
      state_(std::make_unique<State>()) {}

SimTransport::~SimTransport() = default;

TransportAddress SimTransport::ReportedLocal(const Object& s) const {
    TransportAddress a = LocalOf(s);
    if (s.kind == kern::TransportObjectKind::Connection && a.is_ipv4() && a.addr_net() == 0)
        a = TransportAddress::Ipv4(host_addr_, a.port_net());
    return a;
}

void SimTransport::SetPlan(int kind, Plan plan) {
    std::lock_guard g(lock_);
    state_->plans[kind] = plan;
}

// Affects later lookups only; requests already parked stay pending.
void SimTransport::ResetPlans() {
    std::lock_guard g(lock_);
    state_->plans.clear();
}

void SimTransport::SetDatagramSource(const TransportAddress& sender) {
    std::lock_guard g(lock_);
    state_->datagram_source = sender;
}

void SimTransport::SetQueryOverride(std::optional<TransportAddress> address) {
    std::lock_guard g(lock_);
    state_->query_override = address;
}

std::vector<Request*> SimTransport::pending() const {
    std::lock_guard g(lock_);
    return {state_->pending.begin(), state_->pending.end()};
}

// Creates are skipped because their minor is no TDI code and could match by chance.
Request* SimTransport::pending_of(uint8_t tdi_code) const {
    std::lock_guard g(lock_);
    for (Request* r : state_->pending)
        if (r->major != kern::IRP_MJ_CREATE && r->minor == tdi_code)
            return r;
    return nullptr;
}

bool SimTransport::CompletePending(Request* request, NTSTATUS status, size_t information) {
    {
        std::lock_guard g(lock_);
        // The pointer is only compared until it is found in the list, so one whose request has
        // already been completed just yields false.
        auto it = std::find(state_->pending.begin(), state_->pending.end(), request);
        if (it == state_->pending.end())
            return false;
        state_->pending.erase(it);
    }
    // Whoever takes the request off the list completes it.
    request->SetCancelRoutine(nullptr);
    // Must stay alive across Complete, so that the completion routines run in the transport's
    // callback context.
    TransportContext ctx;
    request->Complete(status, NT_SUCCESS(status) ? information : 0);
    return true;
}

void SimTransport::CancelPending(Request& request) {
    // The cancel routine is entered with the cancel lock held. Releasing it first means it is
    // never held together with lock_ or during completion.
    kern::ReleaseCancelLock();
    auto* self = static_cast<SimTransport*>(request.driver_context[0]);
    {
        std::lock_guard g(self->lock_);
        auto it = std::find(self->state_->pending.begin(), self->state_->pending.end(), &request);
        // Not in the list means another path took the request and completes it.
        if (it == self->state_->pending.end())
            return;
        self->state_->pending.erase(it);
    }
    request.Complete(STATUS_CANCELLED);
}

NTSTATUS SimTransport::Dispatch(kern::Device& device, Request& request) {
    return static_cast<SimTransport*>(static_cast<TransportCore*>(device.extension))
        ->Handle(device, request);
}

// Sends arriving here bypass Handle, so no plan applies and received() does not count them.
NTSTATUS SimTransport::FastSend(void* context, Request& send) {
    auto* self = static_cast<SimTransport*>(context);
    {
        std::lock_guard g(self->lock_);
        self->state_->fast_sent += send.tdi.length;
    }
    send.Complete(STATUS_SUCCESS, send.tdi.length);
    return STATUS_SUCCESS;
}

// Call without lock_, which the pending branch takes itself. When the plan pends, its status and
// information go unused; CompletePending supplies both later.
NTSTATUS SimTransport::Finish(Request& request, const Plan& plan, size_t information) {
    if (plan.pend) {
        request.MarkPending();
        request.driver_context[0] = this;
        {
            std::lock_guard g(lock_);
            state_->pending.push_back(&request);
        }
        // Set only after driver_context and the list entry are in place, since CancelPending
        // relies on both.
        request.SetCancelRoutine(&SimTransport::CancelPending);
        // Catches a cancel that came before the routine was set. Getting a non-null routine back
        // means no canceller has claimed it, so the request must be completed here.
        if (request.cancelled() && request.SetCancelRoutine(nullptr) != nullptr) {
            std::unique_lock g(lock_);
            auto it = std::find(state_->pending.begin(), state_->pending.end(), &request);
            // CompletePending may have removed the request on another thread meanwhile.
            if (it != state_->pending.end()) {
                state_->pending.erase(it);
                g.unlock();
                request.Complete(STATUS_CANCELLED);
            }
        }
        // Returned even if the request was just cancelled, because it has been marked pending. The
        // request must not be touched any more.
        return STATUS_PENDING;
    }
    request.Complete(plan.status, NT_SUCCESS(plan.status) ? information : 0);
    return plan.status;
}

NTSTATUS SimTransport::Handle(kern::Device& device, Request& request) {
    using namespace kern;
    TransportObject* o = request.file_object;
    std::unique_lock g(lock_);
    switch (request.major) {
        case IRP_MJ_CREATE: {
            Plan plan = state_->PlanFor(kPlanCreate);
            // A pending create adds its object now, as it may still be completed with success
            // later.
            if (plan.pend || NT_SUCCESS(plan.status)) {
                Object& s = AddObject(device, *o);
                // An IPv4 address object bound to port 0 gets the next free-running port: the
                // first is 49152 (0xC000), stored as 0x00C0.
                if (s.kind == TransportObjectKind::Address && s.local.is_ipv4() &&
                    s.local.port_net() == 0) {
                    s.local =
                        TransportAddress::Ipv4(s.local.addr_net(), Swap16(state_->next_port++));
                }
            }
            g.unlock();
            return Finish(request, plan, 0);
        }
        case IRP_MJ_CLOSE:
            objects_.erase(o);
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
            // Gives the user-mode form the same code as the internal one, so both share plans and
            // counts.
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
    Object* s = FindObject(o);
    Plan plan = state_->PlanFor(request.minor);
    size_t info = 0;
    NTSTATUS status = plan.status;
    Record(request, s, &status, &info);
    // A status changed by Record replaces the whole plan, including pend: a plan to pend with
    // success becomes immediate completion with the new status.
    if (status != plan.status)
        plan = {status};
    switch (request.minor) {
        case TDI_RECEIVE_DATAGRAM:
            // Filled in on arrival, so a later SetDatagramSource does not alter a request already
            // pending.
            request.tdi.datagram_source = state_->datagram_source;
            break;
        case TDI_QUERY_INFORMATION:
            if (request.tdi.query_type == TDI_QUERY_ADDRESS_INFO) {
                // The override wins over the object's address; an unknown object reports an empty
                // one.
                request.tdi.query_address = state_->query_override ? *state_->query_override
                                            : s != nullptr         ? ReportedLocal(*s)
                                                                   : TransportAddress{};
                info = kAddressInfoBufferSize;
            }
            break;
        default:
            break;
    }
    g.unlock();
    return Finish(request, plan, info);
}

TransportAddress SimTransport::local_address(const TransportObject& object) const {
    std::lock_guard g(lock_);
    auto it = objects_.find(&object);
    return it == objects_.end() ? TransportAddress{} : ReportedLocal(it->second);
}

int SimTransport::received(uint8_t tdi_code) const {
    std::lock_guard g(lock_);
    // Uses the same mask as the counting in Handle, so codes 16 apart share a slot.
    return state_->received[tdi_code & 15];
}

uint64_t SimTransport::fast_sent() const {
    std::lock_guard g(lock_);
    return state_->fast_sent;
}

SimTransport::Offer SimTransport::OfferConnection(TransportObject& address_object,
                                                  const TransportAddress& caller,
                                                  const TransportAddress& local) {
    Offer offer;
    offer.callback_status = OfferTo(address_object, caller, local, &offer.accept);
    // Without an accept request there is nothing to finish, and the callback's status is the whole
    // outcome.
    if (offer.accept == nullptr)
        return offer;
    Plan plan;
    {
        std::lock_guard g(lock_);
        plan = state_->PlanFor(kPlanAccept);
    }
    TransportContext ctx;
    // The accept goes straight to Finish, uncounted by received(). Under an immediate plan it is
    // already completed when the offer returns; under a pending one, its pointer can be passed to
    // CompletePending.
    Finish(*offer.accept, plan, 0);
    return offer;
}

NTSTATUS SimTransport::IndicateReceive(TransportObject& connection, uint32_t indicated,
                                       uint32_t available, bool expedited) {
    kern::TdiEventArgs args;
    args.indicated = indicated;
    args.available = available;
    NTSTATUS st = OnConnection(
        connection, expedited ? kern::TDI_EVENT_RECEIVE_EXPEDITED : kern::TDI_EVENT_RECEIVE, args,
        STATUS_DATA_NOT_ACCEPTED);
    if (st == STATUS_MORE_PROCESSING_REQUIRED && args.request != nullptr) {
        // Guards the unsigned subtraction against wrapping. With 300 available and 60 taken, 240
        // remain, and a receive request for 200 completes with 200.
        uint32_t rest = available > args.bytes_taken ? available - args.bytes_taken : 0;
        TransportContext ctx;
        args.request->Complete(STATUS_SUCCESS, std::min(rest, args.request->tdi.length));
    }
    return st;
}

// Indicated and available are equal because the whole length is offered at once; unlike
// IndicateReceive, no receive request is completed afterwards.
NTSTATUS SimTransport::IndicateChainedReceive(TransportObject& connection, uint32_t length,
                                              bool expedited) {
    kern::TdiEventArgs args;
    args.indicated = length;
    args.available = length;
    return OnConnection(
        connection,
        expedited ? kern::TDI_EVENT_CHAINED_RECEIVE_EXPEDITED : kern::TDI_EVENT_CHAINED_RECEIVE,
        args, STATUS_DATA_NOT_ACCEPTED);
}

NTSTATUS SimTransport::IndicateDatagram(TransportObject& address_object,
                                        const TransportAddress& sender,
                                        std::span<const uint8_t> data) {
    return Datagram(address_object, sender, static_cast<uint32_t>(data.size()), data);
}

// The flags are passed on uninterpreted, so abortive and orderly disconnects take the same path
// here.
NTSTATUS SimTransport::IndicateDisconnect(TransportObject& connection, uint32_t flags) {
    kern::TdiEventArgs args;
    args.flags = flags;
    return OnConnection(connection, kern::TDI_EVENT_DISCONNECT, args, STATUS_SUCCESS);
}

}  // namespace cv::sim
