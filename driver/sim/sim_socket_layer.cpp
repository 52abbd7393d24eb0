/*
 * Plays a socket layer on top of the simulated transport devices: it builds the requests, sends
 * them down the protocol's stack and records how they complete. Most operations fill in a SimCall
 * and pass it to Send, which tracks it, dispatches it under the identity of the socket's process
 * and returns without waiting; SimCall::OnComplete later stores the result and wakes Wait. Events
 * travel the other way into OnEvent, which answers as the socket's callbacks say and may hand back
 * a request of its own. Close ends a socket by cancelling its open calls before cleanup and close.
 */
#include "driver/sim/sim_socket_layer.h"

#include <algorithm>

#include "common/sid.h"
#include "driver/kernel/irql.h"
#include "driver/sim/sim_transport.h"

namespace cv::sim {

std::vector<uint8_t> SimProcess::TokenUser() const {
    // Uid 0 becomes the LocalSystem SID; uid 1000 becomes authority 22 with the sub-authorities 1
    // and 1000, so different users get different SIDs.
    return MakeTokenUser(uid == 0 ? SidLocalSystem() : Sid::Make(22, {1, uid}));
}

// The getters lock because completion may come on another thread. Status and information are the
// call's result only once this is true.
bool SimCall::done() const {
    std::lock_guard g(m_);
    return done_;
}

NTSTATUS SimCall::status() const {
    std::lock_guard g(m_);
    return status_;
}

size_t SimCall::information() const {
    std::lock_guard g(m_);
    return information_;
}

void SimCall::Wait() const {
    std::unique_lock g(m_);
    cv_.wait(g, [this] { return done_; });
}

NTSTATUS SimCall::OnComplete(kern::Device*, Request& request, void* context) {
    // The context is a bare pointer; the layer's calls_ list holds the reference that keeps the
    // call alive until here.
    auto* call = static_cast<SimCall*>(context);
    std::lock_guard g(call->m_);
    call->done_ = true;
    // Both results are stored under the lock that Wait uses, so whoever returns from Wait sees
    // them complete.
    call->status_ = request.status;
    call->information_ = request.information;
    call->cv_.notify_all();
    return STATUS_SUCCESS;
}

SimSocketLayer::~SimSocketLayer() = default;

namespace {

kern::CallerIdentity IdentityOf(const SimProcess& p) {
    kern::CallerIdentity id;
    id.pid = p.pid;
    // A simulated process has no threads of its own, so its process id stands for the thread too.
    id.tid = p.pid;
    id.token_user = p.TokenUser();
    return id;
}

}  // namespace

SimSocket& SimSocketLayer::Open(const SimProcess& p, int protocol, std::unique_ptr<SimSocket> s) {
    // These fields must be set before the create request goes out: Send reads the protocol and the
    // identity, and OnEvent reaches the layer through layer_.
    s->protocol = protocol;
    s->process = p;
    s->layer_ = this;
    s->identity_ = IdentityOf(p);
    // Taken before the move. The list owns the socket through a pointer, so the reference stays
    // good when the list grows.
    SimSocket& ref = *s;
    {
        // The lock ends with this block, because Send takes it again.
        std::lock_guard g(m_);
        sockets_.push_back(std::move(s));
    }
    auto call = std::make_shared<SimCall>();
    call->request.major = kern::IRP_MJ_CREATE;
    Send(ref, call);
    // Opening is synchronous. A refused create still returns the socket, with the reason in
    // open_status.
    call->Wait();
    ref.open_status = call->status();
    return ref;
}

SimSocket& SimSocketLayer::OpenAddress(const SimProcess& p, int protocol,
                                       const TransportAddress& bind_to) {
    auto s = std::make_unique<SimSocket>();
    TransportObject::MakeAddress(s->object, bind_to);
    return Open(p, protocol, std::move(s));
}

SimSocket& SimSocketLayer::OpenConnection(const SimProcess& p, int protocol, void* context) {
    auto s = std::make_unique<SimSocket>();
    // Without a context the socket's own address is used, which differs from that of every other
    // live socket.
    TransportObject::MakeConnection(s->object, context != nullptr ? context : s.get());
    return Open(p, protocol, std::move(s));
}

SimSocket& SimSocketLayer::OpenControl(const SimProcess& p, int protocol) {
    return Open(p, protocol, std::make_unique<SimSocket>());
}

SimCallPtr SimSocketLayer::Send(SimSocket& s, SimCallPtr call) {
    call->request.file_object = &s.object;
    call->request.PushCompletion(&SimCall::OnComplete, call.get());
    {
        std::lock_guard g(m_);
        // Listed before the dispatch, as the request may complete at any time from then on and its
        // completion routine needs the call alive even if the caller has dropped it.
        calls_.push_back(call);
    }
    kern::Device* top = io_.TopOfStack(kern::TransportDeviceName(s.protocol));
    // In force until Send returns, so drivers called directly from here see the socket's process
    // as the caller.
    kern::ScopedCallerIdentity identity(&s.identity_);
    if (top == nullptr) {
        // Completed here rather than just returned, so that a caller in Wait, such as Open, goes
        // on instead of hanging.
        call->request.Complete(STATUS_OBJECT_NAME_NOT_FOUND);
        call->dispatch_result = STATUS_OBJECT_NAME_NOT_FOUND;
        return call;
    }
    // What the driver returned at once, which may be pending; the final result is in status().
    call->dispatch_result = kern::CallDriver(*top, call->request);
    return call;
}

SimCallPtr SimSocketLayer::Tdi(SimSocket& s, uint8_t code) {
    auto call = std::make_shared<SimCall>();
    call->request.major = kern::IRP_MJ_INTERNAL_DEVICE_CONTROL;
    call->request.minor = code;
    return Send(s, call);
}

SimCallPtr SimSocketLayer::Associate(SimSocket& connection, const SimSocket& address) {
    auto call = std::make_shared<SimCall>();
    call->request.minor = kern::TDI_ASSOCIATE_ADDRESS;
    // The request goes to the connection; the address object is only named in it, by its key.
    call->request.tdi.address_object = address.object.key();
    return Send(connection, call);
}

SimCallPtr SimSocketLayer::Disassociate(SimSocket& connection) {
    return Tdi(connection, kern::TDI_DISASSOCIATE_ADDRESS);
}

SimCallPtr SimSocketLayer::Connect(SimSocket& s, const TransportAddress& remote,
                                   bool cancel_first) {
    auto call = std::make_shared<SimCall>();
    call->request.minor = kern::TDI_CONNECT;
    call->request.tdi.remote = remote;
    // Cancelled before it is sent, so the driver meets a request that is already cancelled on
    // arrival.
    if (cancel_first)
        call->request.Cancel();
    return Send(s, call);
}

SimCallPtr SimSocketLayer::Listen(SimSocket& s) {
    return Tdi(s, kern::TDI_LISTEN);
}
SimCallPtr SimSocketLayer::Accept(SimSocket& s) {
    return Tdi(s, kern::TDI_ACCEPT);
}

SimCallPtr SimSocketLayer::Disconnect(SimSocket& s, uint32_t flags) {
    auto call = std::make_shared<SimCall>();
    call->request.minor = kern::TDI_DISCONNECT;
    call->request.tdi.flags = flags;
    return Send(s, call);
}

SimCallPtr SimSocketLayer::Send(SimSocket& s, uint32_t length) {
    auto call = std::make_shared<SimCall>();
    call->request.minor = kern::TDI_SEND;
    // Only the length is given; no data is attached to the request.
    call->request.tdi.length = length;
    return Send(s, call);
}

SimCallPtr SimSocketLayer::Receive(SimSocket& s, uint32_t length, uint32_t flags) {
    auto call = std::make_shared<SimCall>();
    call->request.minor = kern::TDI_RECEIVE;
    call->request.tdi.length = length;
    call->request.tdi.flags = flags;
    return Send(s, call);
}

SimCallPtr SimSocketLayer::SendDatagram(SimSocket& s, const TransportAddress& remote,
                                        uint32_t length) {
    auto call = std::make_shared<SimCall>();
    call->request.minor = kern::TDI_SEND_DATAGRAM;
    call->request.tdi.remote = remote;
    call->request.tdi.length = length;
    return Send(s, call);
}

SimCallPtr SimSocketLayer::ReceiveDatagram(SimSocket& s, uint32_t length) {
    auto call = std::make_shared<SimCall>();
    call->request.minor = kern::TDI_RECEIVE_DATAGRAM;
    call->request.tdi.length = length;
    return Send(s, call);
}

SimCallPtr SimSocketLayer::QueryAddress(SimSocket& s) {
    auto call = std::make_shared<SimCall>();
    kern::BuildAddressQuery(call->request, s.object);
    return Send(s, call);
}

SimCallPtr SimSocketLayer::SetEventHandler(SimSocket& s, uint32_t type, bool remove) {
    auto call = std::make_shared<SimCall>();
    call->request.minor = kern::TDI_SET_EVENT_HANDLER;
    call->request.tdi.event_type = type;
    // A null handler removes the registration. Otherwise the socket itself is the context that
    // OnEvent casts back, so it must live as long as the registration.
    call->request.tdi.event_handler = remove ? nullptr : &SimSocketLayer::OnEvent;
    call->request.tdi.event_context = remove ? nullptr : &s;
    return Send(s, call);
}

SimCallPtr SimSocketLayer::UserModeTdi(SimSocket& s, uint8_t code, bool at_dispatch) {
    auto call = std::make_shared<SimCall>();
    call->request.major = kern::IRP_MJ_DEVICE_CONTROL;
    call->request.ioctl_code = kern::TdiIoctl(code);
    if (!at_dispatch)
        return Send(s, call);
    // Holds for the whole of Send, so the driver is entered at dispatch level.
    kern::ScopedIrql irql(kern::Irql::Dispatch);
    return Send(s, call);
}

// The driver's answer is the handler and context left in the request itself, so the returned call
// must be kept and passed to FastSend.
SimCallPtr SimSocketLayer::QueryFastSend(SimSocket& s) {
    auto call = std::make_shared<SimCall>();
    call->request.major = kern::IRP_MJ_DEVICE_CONTROL;
    call->request.ioctl_code = kern::kIoctlTdiQueryDirectSendHandler;
    return Send(s, call);
}

// Calls the handler directly, past the device stack, and so repeats the preparation that Send
// does. The query must be a finished QueryFastSend whose request holds a handler.
NTSTATUS SimSocketLayer::FastSend(SimSocket& s, const SimCall& query, uint32_t length) {
    auto call = std::make_shared<SimCall>();
    call->request.minor = kern::TDI_SEND;
    call->request.tdi.length = length;
    call->request.file_object = &s.object;
    call->request.PushCompletion(&SimCall::OnComplete, call.get());
    {
        std::lock_guard g(m_);
        calls_.push_back(call);
    }
    kern::ScopedCallerIdentity identity(&s.identity_);
    // The caller gets only the handler's immediate status; the call itself stays in calls_ until
    // Close removes it.
    return query.request.fast_send(query.request.fast_send_context, call->request);
}

bool SimSocketLayer::Cancel(const SimCallPtr& call) {
    return call->request.Cancel();
}

NTSTATUS SimSocketLayer::Close(SimSocket& s) {
    // Collected under the lock but cancelled outside it: a cancel may run driver code that raises
    // an event, and OnEvent takes the same lock. The copies keep the calls alive meanwhile.
    std::vector<SimCallPtr> open;
    {
        std::lock_guard g(m_);
        for (const auto& c : calls_)
            if (c->request.file_object == &s.object && !c->done())
                open.push_back(c);
    }
    for (const auto& c : open)
        c->request.Cancel();
    // Cleanup goes before close, as in the Windows I/O model: cleanup ends the use of the handle,
    // close the file object itself.
    auto cleanup = std::make_shared<SimCall>();
    cleanup->request.major = kern::IRP_MJ_CLEANUP;
    Send(s, cleanup);
    auto close = std::make_shared<SimCall>();
    close->request.major = kern::IRP_MJ_CLOSE;
    Send(s, close);
    // The socket's finished calls are of no more use to the layer.
    {
        std::lock_guard g(m_);
        // A call still pending stays listed, since its completion routine will use the bare
        // pointer to it. The cleanup and close calls go too once they are done.
        std::erase_if(calls_, [&s](const SimCallPtr& c) {
            return c->request.file_object == &s.object && c->done();
        });
    }
    return cleanup->status();
}

NTSTATUS SimSocketLayer::OnEvent(void* context, kern::TdiEventArgs& args) {
    auto* s = static_cast<SimSocket*>(context);
    SimSocketCallbacks& cb = s->callbacks;
    // A type outside the table is not counted, but its arguments are still recorded and it ends in
    // the default case.
    if (args.type < kern::kTdiEventTypes)
        cb.calls[args.type]++;
    cb.last_remote = args.remote;
    cb.last_connection_context = args.connection_context;
    cb.last_indicated = args.indicated;
    switch (args.type) {
        case kern::TDI_EVENT_CONNECT: {
            // With no connection to accept on, the event is refused with the status the socket was
            // set up with.
            if (cb.accept_on == nullptr)
                return cb.refuse_status;
            auto call = std::make_shared<SimCall>();
            call->request.minor = kern::TDI_ACCEPT;
            call->request.file_object = cb.accept_on;
            // This request is handed back through args.request instead of going through Send, so
            // its completion routine and its place in calls_ are set up here. The returned status
            // tells the transport to carry on with it.
            call->request.PushCompletion(&SimCall::OnComplete, call.get());
            {
                std::lock_guard g(s->layer_->m_);
                s->layer_->calls_.push_back(call);
            }
            cb.last_accept = call;
            args.request = &call->request;
            args.accepted_connection_context = cb.accept_on->ea_context;
            return STATUS_MORE_PROCESSING_REQUIRED;
        }
        case kern::TDI_EVENT_RECEIVE:
        case kern::TDI_EVENT_RECEIVE_EXPEDITED: {
            // With take 100, 60 bytes indicated and 200 available, 60 are taken here and the
            // request below asks for the other 140. With only 60 available nothing is left, so no
            // request is made.
            args.bytes_taken = std::min(cb.take, args.indicated);
            if (!cb.request_rest || args.bytes_taken >= args.available)
                return STATUS_SUCCESS;
            auto call = std::make_shared<SimCall>();
            call->request.minor = kern::TDI_RECEIVE;
            call->request.tdi.length = args.available - args.bytes_taken;
            call->request.PushCompletion(&SimCall::OnComplete, call.get());
            {
                std::lock_guard g(s->layer_->m_);
                s->layer_->calls_.push_back(call);
            }
            cb.last_receive = call;
            args.request = &call->request;
            return STATUS_MORE_PROCESSING_REQUIRED;
        }
        case kern::TDI_EVENT_RECEIVE_DATAGRAM:
        case kern::TDI_EVENT_CHAINED_RECEIVE_DATAGRAM:
            // The datagram counts as taken in full whatever status is returned.
            args.bytes_taken = args.indicated;
            return cb.datagram_status;
        default:
            return STATUS_SUCCESS;
    }
}

}  // namespace cv::sim
