/*
 * Plays a program's socket calls to the driver as TDI requests and turns the way each request ends
 * into Allow or Deny. Decide finds or makes the socket's Sock, opens its address object and sends
 * the request for the operation. Report later completes a waiting connect or accept with the
 * kernel's result, Observe tells byte counts and state changes, and Closed or Gone ends the
 * objects. socks_ and in_flight_ are guarded by lock_. A Sock's m may be held while lock_ is
 * taken, never the other way round.
 */
#include "driver/seccomp/adapter/driver_socket_layer.h"

#include <netinet/tcp.h>
#include <signal.h>

#include <cerrno>
#include <chrono>

#include "driver/kernel/irql.h"
#include "driver/kernel/tdi.h"

namespace cv::seccomp {
namespace {

TransportAddress ToTransport(const sockaddr_in& a) {
    return TransportAddress::Ipv4(a.sin_addr.s_addr, a.sin_port);
}

}  // namespace

// One request of the socket layer, from its send to its completion.
struct DriverSocketLayer::Call {
    Request request;
    std::mutex m;
    std::condition_variable cv;
    // Whether reaching the transport is told (through in_flight_): only a
    // request the driver may hold needs it, the others end within their send.
    bool arrival = false;
    bool reached = false;  // it got to the transport: the driver let it pass
    bool done = false;
    NTSTATUS status = STATUS_PENDING;
    DriverSocketLayer* layer = nullptr;

    static NTSTATUS OnComplete(kern::Device*, Request& request, void* context) {
        auto* call = static_cast<Call*>(context);
        if (call->arrival) {
            // The entry goes before `done` is set: a waiter that sees `done` may free the Call,
            // and OnArrival must not find a stale pointer.
            std::lock_guard g(call->layer->lock_);
            call->layer->in_flight_.erase(&request);
        }
        std::lock_guard g(call->m);
        call->done = true;
        call->status = request.status;
        call->cv.notify_all();
        // The top of the stack: the waiter may free the request at once, so
        // the completion must not touch it after this routine.
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
};

// The transport objects of one program socket.
struct DriverSocketLayer::Sock {
    std::mutex m;  // held while objects are created
    uint64_t cookie = 0;
    int protocol = 0;
    kern::CallerIdentity owner;
    TransportObject address;
    TransportObject connection;
    bool address_open = false;
    bool connection_open = false;
    NTSTATUS open_status = STATUS_SUCCESS;
    DriverSocketLayer* layer = nullptr;
    CallPtr pending_connect;  // reached the transport, waits for the real connect
    CallPtr accept;           // an accepted socket's accept request, until installed
    Sock* offered = nullptr;  // a listener: the socket an offer is being made for
    bool child = false;       // an accepted socket (its address object is the listener's)
    TransportObject* listener_address = nullptr;
    uint64_t sent = 0;
    uint64_t received = 0;
    bool peer_fin = false;  // the peer's FIN came: one of the sequence space is no data
    int state = 0;
    int busy = 0;  // decisions in progress (under the layer's lock)
    uint64_t netns = 0;
    bool end_told = false;  // its provider tells its end (Closed)
};

DriverSocketLayer::DriverSocketLayer(kern::IoManager& io, SeccompTransport& transport,
                                     TokenUserOf token_user)
    : io_(io), transport_(transport), token_user_(std::move(token_user)) {
    transport_.SetArrivalObserver([this](Request& r) { OnArrival(r); });
}

DriverSocketLayer::~DriverSocketLayer() {
    // The observer captures this layer, so it is removed first; requests sent during the cleanup
    // below no longer call back into it.
    transport_.SetArrivalObserver(nullptr);
    for (uint64_t cookie : Sockets())
        Closed(cookie);
}

std::vector<uint64_t> DriverSocketLayer::Sockets() const {
    std::lock_guard g(lock_);
    std::vector<uint64_t> out;
    for (const auto& [cookie, s] : socks_)
        out.push_back(cookie);
    return out;
}

bool DriverSocketLayer::OwnerEnded(uint64_t socket) const {
    SockPtr s = Find(socket);
    // Signal 0 delivers nothing and only tests for the process. One that exists but may not be
    // signalled gives EPERM and counts as running.
    return s && ::kill(static_cast<pid_t>(s->owner.pid), 0) != 0 && errno == ESRCH;
}

DriverSocketLayer::SockPtr DriverSocketLayer::Find(uint64_t cookie) const {
    std::lock_guard g(lock_);
    auto it = socks_.find(cookie);
    return it == socks_.end() ? nullptr : it->second;
}

DriverSocketLayer::SockPtr DriverSocketLayer::FindOrAdd(const SocketEvent& e) {
    std::lock_guard g(lock_);
    // Only the first event of a cookie fills the Sock: owner and namespace stay those of that
    // event, whoever uses the socket later.
    SockPtr& s = socks_[e.socket];
    if (!s) {
        s = std::make_shared<Sock>();
        s->cookie = e.socket;
        s->netns = e.netns;
        s->end_told = e.end_told;
        s->protocol = e.raw ? 0 : e.protocol;
        s->owner = IdentityOf(e);
        s->layer = this;
    }
    return s;
}

// True the first time a pid is seen. At 65536 pids the set is emptied to bound it; known pids then
// count as first again, which costs Decide one more MayBlock for each.
bool DriverSocketLayer::FirstOpenOf(pid_t pid) {
    std::lock_guard g(lock_);
    if (opened_by_.size() >= 65536)
        opened_by_.clear();
    return opened_by_.insert(pid).second;
}

kern::CallerIdentity DriverSocketLayer::IdentityOf(const SocketEvent& e) const {
    kern::CallerIdentity id;
    id.pid = static_cast<uint32_t>(e.pid);
    id.tid = static_cast<uint32_t>(e.tid);
    // The blob of the last user this thread asked for, kept.
    thread_local uid_t last_uid = static_cast<uid_t>(-1);
    thread_local std::vector<uint8_t> last_blob;
    if (token_user_) {
        // One user is remembered per thread, so a run of events from the same user asks
        // token_user_ once. An empty blob is not kept as an answer but asked for again.
        if (e.euid != last_uid || last_blob.empty()) {
            last_blob = token_user_(e.euid);
            last_uid = e.euid;
        }
        id.token_user = last_blob;
    }
    return id;
}

// Runs when a request reaches the transport. Requests sent without `arrival` are not in the map
// and are passed over; their waiters go by `done` alone.
void DriverSocketLayer::OnArrival(Request& request) {
    Call* call = nullptr;
    {
        std::lock_guard g(lock_);
        auto it = in_flight_.find(&request);
        if (it != in_flight_.end())
            call = it->second;
    }
    if (call == nullptr)
        return;
    std::lock_guard g(call->m);
    call->reached = true;
    call->cv.notify_all();
}

// Sends a request down the driver's stack under the given identity. The result comes through
// OnComplete, which gets a bare Call pointer, so a caller that drops the returned call without
// waiting relies on the request ending within the send.
DriverSocketLayer::CallPtr DriverSocketLayer::Send(Sock& s, TransportObject& object, CallPtr call,
                                                   const kern::CallerIdentity& identity) {
    call->layer = this;
    call->request.file_object = &object;
    call->request.PushCompletion(&Call::OnComplete, call.get());
    if (call->arrival) {
        // Entered before the request is sent, as it can reach the transport while CallDriver is
        // still running.
        std::lock_guard g(lock_);
        in_flight_[&call->request] = call.get();
    }
    // The stack is complete once the driver has started (before any program
    // is attached) and never changes after: looked up once per transport.
    std::atomic<kern::Device*>& slot = tops_[s.protocol == 6 ? 0 : s.protocol == 17 ? 1 : 2];
    kern::Device* top = slot.load(std::memory_order_acquire);
    // Threads that meet an empty slot together each do the lookup. A failed lookup leaves the slot
    // null, so the next send tries again.
    if (top == nullptr) {
        top = io_.TopOfStack(TransportDeviceName(s.protocol));
        slot.store(top, std::memory_order_release);
    }
    if (top == nullptr) {
        // Completed here, so that a waiter is woken with this status instead of waiting for a
        // request that was never sent.
        call->request.Complete(STATUS_OBJECT_NAME_NOT_FOUND);
        return call;
    }
    kern::ScopedCallerIdentity as(&identity);
    kern::CallDriver(*top, call->request);
    return call;
}

NTSTATUS DriverSocketLayer::Open(Sock& s, TransportObject& object,
                                 const kern::CallerIdentity& identity) {
    auto call = std::make_shared<Call>();
    call->request.major = kern::IRP_MJ_CREATE;
    call = Send(s, object, call, identity);
    WaitCall(call, nullptr);
    std::unique_lock g(call->m);
    // An open needs its final status, so `done` is awaited; WaitCall would also be content with a
    // request that only reached the transport.
    call->cv.wait(g, [&] { return call->done; });
    return call->status;
}

// Opens the socket's address object once. A failed open leaves address_open false, so the next
// event tries again. An accepted socket uses the listener's address and returns here with its
// initial open_status, success.
NTSTATUS DriverSocketLayer::EnsureAddress(Sock& s, const SocketEvent& e,
                                          const kern::CallerIdentity& identity) {
    if (s.address_open || s.child)
        return s.open_status;
    TransportObject::MakeAddress(s.address, ToTransport(e.local));
    transport_.SetLocalAddress(s.address, ToTransport(e.local));
    s.open_status = Open(s, s.address, identity);
    if (!NT_SUCCESS(s.open_status))
        return s.open_status;
    s.address_open = true;
    // The indications this socket takes: received bytes and disconnects of
    // its connections, or its datagrams.
    std::vector<uint32_t> types;
    if (s.protocol == IPPROTO_TCP) {
        types = {kern::TDI_EVENT_RECEIVE, kern::TDI_EVENT_DISCONNECT};
    } else {
        types = {kern::TDI_EVENT_RECEIVE_DATAGRAM};
    }
    for (uint32_t type : types) {
        auto call = std::make_shared<Call>();
        call->request.minor = kern::TDI_SET_EVENT_HANDLER;
        call->request.tdi.event_type = type;
        call->request.tdi.event_handler = &DriverSocketLayer::OnEvent;
        // A bare pointer is registered, so the Sock must outlive its address object; Cleanup ends
        // the object while a SockPtr is still held.
        call->request.tdi.event_context = &s;
        Send(s, s.address, call, identity);
    }
    return s.open_status;
}

NTSTATUS DriverSocketLayer::EnsureConnection(Sock& s, const kern::CallerIdentity& identity) {
    if (s.connection_open)
        return STATUS_SUCCESS;
    // The connection context only names the connection to its address
    // object: the socket's cookie, never reused.
    TransportObject::MakeConnection(s.connection, reinterpret_cast<void*>(s.cookie));
    NTSTATUS st = Open(s, s.connection, identity);
    if (!NT_SUCCESS(st))
        return st;
    s.connection_open = true;
    TransportObject& address = s.child ? *s.listener_address : s.address;
    auto call = std::make_shared<Call>();
    call->request.minor = kern::TDI_ASSOCIATE_ADDRESS;
    call->request.tdi.address_object = address.key();
    call = Send(s, s.connection, call, identity);
    std::unique_lock g(call->m);
    call->cv.wait(g, [&] { return call->done; });
    return call->status;
}

// Waits until the request reaches the transport or completes, and returns false only when the time
// ran out and the request then failed. Without a watch, or with a negative limit, there is no time
// limit.
bool DriverSocketLayer::WaitCall(const CallPtr& call, CallWatch* watch) {
    {
        // Mostly the request has reached the transport (or ended) by now:
        // no wait, so nothing to watch and no hand-over of the supervisor.
        std::lock_guard g(call->m);
        if (call->reached || call->done)
            return true;
    }
    int limit_ms = watch != nullptr ? watch->LimitMs() : -1;
    if (watch != nullptr) {
        // The program giving up cancels the request, wherever it is held.
        watch->OnGone([call] { call->request.Cancel(); });
        watch->Held();
    }
    bool in_time = true;
    {
        std::unique_lock g(call->m);
        auto over = [&] { return call->reached || call->done; };
        if (limit_ms < 0) {
            call->cv.wait(g, over);
        } else if (!call->cv.wait_for(g, std::chrono::milliseconds(limit_ms), over)) {
            // The program's time is up: the held request goes, as when the
            // program gives up; an answer that comes after is not for it.
            g.unlock();
            call->request.Cancel();
            g.lock();
            // Cancelling races with an answer, so the wait goes on until one wins. With a limit of
            // 5000 ms and no answer, the cancelled request ends with a failure status and in_time
            // is false. If it reached the transport first and is not done, in_time stays true.
            call->cv.wait(g, over);
            in_time = !call->done || NT_SUCCESS(call->status);
        }
    }
    if (watch != nullptr)
        watch->ClearGone();
    return in_time;
}

// Reaching the transport is enough to allow: a TCP connect the driver let pass stays pending until
// the kernel's result is reported. Otherwise the final status decides.
Verdict DriverSocketLayer::Outcome(const CallPtr& call) {
    std::lock_guard g(call->m);
    if (call->reached || (call->done && NT_SUCCESS(call->status)))
        return Verdict::Allow();
    return Verdict::Deny(call->status);
}

// Runs the steps all operations share, then the one for e.op. The locals unwind in reverse: the
// socket's lock is released, then busy drops, and the shared pointer goes last, so the Sock
// outlives both.
Verdict DriverSocketLayer::Decide(const SocketEvent& e, CallWatch& watch) {
    SockPtr sp = FindOrAdd(e);
    Sock& s = *sp;
    // A socket being decided on is not ended by the monitor (a socket whose
    // connect is held is not bound yet, so the kernel does not list it).
    struct Busy {
        DriverSocketLayer* layer;
        Sock* s;
        Busy(DriverSocketLayer* l, Sock* x) : layer(l), s(x) {
            std::lock_guard g(layer->lock_);
            ++s->busy;
        }
        ~Busy() {
            std::lock_guard g(layer->lock_);
            --s->busy;
        }
    } busy(this, &s);
    std::unique_lock sg(s.m);
    if (!s.address_open && !s.child && FirstOpenOf(e.pid)) {
        // The open may carry the process's name request (a wait of up to 5 s).
        watch.MayBlock();
    }
    const kern::CallerIdentity identity = IdentityOf(e);
    NTSTATUS st = EnsureAddress(s, e, identity);
    if (!NT_SUCCESS(st))
        return Verdict::Deny(st);
    switch (e.op) {
        case SocketOp::kConnect:
            return DecideConnect(s, e, identity, sg, watch);
        case SocketOp::kListen:
            return DecideListen(s, e, identity);
        case SocketOp::kIncoming:
            return DecideIncoming(s, e, identity, sg);
        case SocketOp::kSendDatagram:
            return DecideSendDatagram(s, e, identity);
        case SocketOp::kReceiveDatagram:
            return DecideReceiveDatagram(s, e);
        case SocketOp::kBind:  // the open of its address object above decides it
        default:
            return Verdict::Allow();
    }
}

// TCP connects on its connection object, other protocols on the address object. An allowed TCP
// request is kept in pending_connect until Report(kConnected) brings the kernel's result or
// Cleanup cancels it.
Verdict DriverSocketLayer::DecideConnect(Sock& s, const SocketEvent& e,
                                         const kern::CallerIdentity& identity,
                                         std::unique_lock<std::mutex>& sg, CallWatch& watch) {
    bool tcp = s.protocol == IPPROTO_TCP;
    if (tcp) {
        NTSTATUS st = EnsureConnection(s, identity);
        if (!NT_SUCCESS(st))
            return Verdict::Deny(st);
    }
    auto call = std::make_shared<Call>();
    call->arrival = true;  // held while the user is asked
    call->request.minor = kern::TDI_CONNECT;
    call->request.tdi.remote = ToTransport(e.remote);
    call = Send(s, tcp ? s.connection : s.address, call, identity);
    sg.unlock();  // a held connect must not block the socket's other calls
    if (!WaitCall(call, &watch))
        return Verdict::Deny(STATUS_IO_TIMEOUT);
    Verdict v = Outcome(call);
    if (tcp && v.allow) {
        // Stored before the verdict is returned, so Report finds it once the real connect has run.
        sg.lock();
        s.pending_connect = call;
    }
    return v;
}

Verdict DriverSocketLayer::DecideListen(Sock& s, const SocketEvent& e,
                                        const kern::CallerIdentity& identity) {
    auto call = std::make_shared<Call>();
    call->request.minor = kern::TDI_SET_EVENT_HANDLER;
    call->request.tdi.event_type = kern::TDI_EVENT_CONNECT;
    call->request.tdi.event_handler = &DriverSocketLayer::OnEvent;
    call->request.tdi.event_context = &s;
    // The address object may have been opened by an earlier event, so the transport is given the
    // local address of this one.
    transport_.SetLocalAddress(s.address, ToTransport(e.local));
    call = Send(s, s.address, call, identity);
    WaitCall(call, nullptr);
    return Outcome(call);
}

// Builds the child's connection object, then offers the peer to the listener's connect handler.
// Only STATUS_MORE_PROCESSING_REQUIRED together with an accept request lets the peer in; that
// request then waits in child->accept for Report(kAccepted). Any other outcome ends the child.
Verdict DriverSocketLayer::DecideIncoming(Sock& s, const SocketEvent& e,
                                          const kern::CallerIdentity& identity,
                                          std::unique_lock<std::mutex>& sg) {
    SocketEvent ce = e;
    ce.socket = e.child;
    SockPtr child = FindOrAdd(ce);
    NTSTATUS st;
    {
        std::lock_guard cg(child->m);
        child->child = true;
        child->protocol = IPPROTO_TCP;
        child->listener_address = &s.address;
        // The connection must be open before the offer: OnEvent refuses a child without one.
        st = EnsureConnection(*child, identity);
        transport_.SetLocalAddress(child->connection, ToTransport(e.local));
    }
    if (!NT_SUCCESS(st)) {
        Closed(e.child);
        return Verdict::Deny(st);
    }
    // OnEvent gets only the listener as its context and finds the child here. s.m is held
    // throughout, so one offer at a time uses the field.
    s.offered = child.get();
    SeccompTransport::Offer offer =
        transport_.OfferConnection(s.address, ToTransport(e.remote), ToTransport(e.local));
    s.offered = nullptr;
    if (offer.status == STATUS_MORE_PROCESSING_REQUIRED && offer.accept != nullptr)
        return Verdict::Allow();
    sg.unlock();
    Closed(e.child);
    // An offer that ended in success but brought no accept is still a refusal and needs a failing
    // status.
    return Verdict::Deny(NT_SUCCESS(offer.status) ? STATUS_CONNECTION_REFUSED : offer.status);
}

Verdict DriverSocketLayer::DecideSendDatagram(Sock& s, const SocketEvent& e,
                                              const kern::CallerIdentity& identity) {
    auto call = std::make_shared<Call>();
    call->request.minor = kern::TDI_SEND_DATAGRAM;
    call->request.tdi.remote = ToTransport(e.remote);
    call->request.tdi.length = static_cast<uint32_t>(e.length);
    call = Send(s, s.address, call, identity);
    WaitCall(call, nullptr);
    return Outcome(call);
}

// No request is sent here: the transport indicates the datagram on the address object, and the
// status that comes back is the verdict.
Verdict DriverSocketLayer::DecideReceiveDatagram(Sock& s, const SocketEvent& e) {
    NTSTATUS r = transport_.IndicateDatagram(s.address, ToTransport(e.remote),
                                             static_cast<uint32_t>(e.length));
    return NT_SUCCESS(r) ? Verdict::Allow() : Verdict::Deny(r);
}

void DriverSocketLayer::Report(const SocketEvent& e) {
    switch (e.op) {
        case SocketOp::kConnected: {
            SockPtr s = Find(e.socket);
            if (!s)
                return;
            CallPtr call;
            {
                std::lock_guard g(s->m);
                // Moved out so that a second report completes nothing, while the local pointer
                // keeps the request alive through its completion.
                call = std::move(s->pending_connect);
                if (s->connection_open) {
                    // The kernel may choose the local address only during the connect, so it is
                    // set before the completion is told.
                    transport_.SetLocalAddress(s->connection, ToTransport(e.local));
                }
                if (NT_SUCCESS(e.status))
                    s->state = TCP_ESTABLISHED;
            }
            if (call)
                transport_.CompleteConnect(s->connection, e.status);
            return;
        }
        case SocketOp::kAccepted: {
            SockPtr s = Find(e.child);
            if (!s)
                return;
            CallPtr call;
            {
                std::lock_guard g(s->m);
                call = std::move(s->accept);
                if (NT_SUCCESS(e.status))
                    s->state = TCP_ESTABLISHED;
            }
            if (call)
                transport_.CompleteAccept(call->request, e.status);
            // Closed takes the child's lock, which the block above has released by now.
            if (!NT_SUCCESS(e.status))
                Closed(e.child);
            return;
        }
        case SocketOp::kListen: {
            // The listen failed after its registration: take it back.
            SockPtr s = Find(e.socket);
            if (!s || NT_SUCCESS(e.status))
                return;
            std::lock_guard g(s->m);
            auto call = std::make_shared<Call>();
            // The registration of DecideListen again, but with no handler set, sent under the
            // identity stored with the socket.
            call->request.minor = kern::TDI_SET_EVENT_HANDLER;
            call->request.tdi.event_type = kern::TDI_EVENT_CONNECT;
            Send(*s, s->address, call, s->owner);
            return;
        }
        default:
            return;
    }
}

// Turns snapshots of a connection's byte counts and TCP state into requests and indications. Only
// differences from the last snapshot are told, so a repeated one tells nothing. Bytes are told
// before the state change, so the last data precedes its disconnect.
void DriverSocketLayer::Observe(uint64_t socket, int state, uint64_t sent, uint64_t sequence,
                                bool peer_fin) {
    SockPtr s = Find(socket);
    if (!s)
        return;
    std::lock_guard g(s->m);
    if (!s->connection_open)
        return;
    s->peer_fin = s->peer_fin || peer_fin;
    // The FIN takes one sequence number: after 100 bytes and a FIN, sequence is 101 and received
    // is 100. peer_fin stays set once seen, so later snapshots subtract it too.
    uint64_t received = sequence - (s->peer_fin && sequence > 0 ? 1 : 0);
    // With 1000 bytes told before and 1500 now, a send of 500 goes out. A smaller total than
    // before is ignored.
    if (sent > s->sent) {
        auto call = std::make_shared<Call>();
        call->request.minor = kern::TDI_SEND;
        call->request.tdi.length = static_cast<uint32_t>(sent - s->sent);
        Send(*s, s->connection, call, s->owner);
        s->sent = sent;
    }
    if (received > s->received) {
        transport_.IndicateReceive(s->connection, static_cast<uint32_t>(received - s->received));
        s->received = received;
    }
    if (state == kStateUnknown)
        return;
    int before = s->state;
    s->state = state;
    // Disconnects are told only on leaving one of these four states. A TCP_CLOSE that follows
    // LAST_ACK or TIME_WAIT is thus recorded without an abort.
    if (before != TCP_ESTABLISHED && before != TCP_CLOSE_WAIT && before != TCP_FIN_WAIT1 &&
        before != TCP_FIN_WAIT2) {
        return;
    }
    auto disconnect = [&](uint32_t flags) {
        auto call = std::make_shared<Call>();
        call->request.minor = kern::TDI_DISCONNECT;
        call->request.tdi.flags = flags;
        Send(*s, s->connection, call, s->owner);
    };
    // The kernel's moves, told as the local disconnects and the peer's
    // disconnect indications that cause them.
    bool local_closed_before = before == TCP_FIN_WAIT1 || before == TCP_FIN_WAIT2;
    switch (state) {
        case TCP_FIN_WAIT1:
        case TCP_FIN_WAIT2:
        case TCP_CLOSING:
            if (!local_closed_before)
                disconnect(kern::TDI_DISCONNECT_RELEASE);
            break;
        case TCP_TIME_WAIT:
            if (!local_closed_before)
                disconnect(kern::TDI_DISCONNECT_RELEASE);
            transport_.IndicateDisconnect(s->connection, kern::TDI_DISCONNECT_RELEASE);
            break;
        case TCP_CLOSE_WAIT:
            if (before == TCP_ESTABLISHED) {
                transport_.IndicateDisconnect(s->connection, kern::TDI_DISCONNECT_RELEASE);
            }
            break;
        case TCP_LAST_ACK:
            // From ESTABLISHED the CLOSE_WAIT step was not seen, so the peer's disconnect is told
            // first and the local one after it.
            if (before == TCP_ESTABLISHED) {
                transport_.IndicateDisconnect(s->connection, kern::TDI_DISCONNECT_RELEASE);
            }
            disconnect(kern::TDI_DISCONNECT_RELEASE);
            break;
        case TCP_CLOSE:
            transport_.IndicateDisconnect(s->connection, kern::TDI_DISCONNECT_ABORT);
            break;
        default:
            break;
    }
}

// Ends the socket's transport objects; the caller holds s.m. Waiting connects and accepts are
// completed as cancelled first, then the connection is ended, then the address. The open flags are
// cleared, so a second call does nothing. A listener's address used by a child is not ended here.
void DriverSocketLayer::Cleanup(Sock& s) {
    auto end = [&](TransportObject& object) {
        for (uint8_t major : {kern::IRP_MJ_CLEANUP, kern::IRP_MJ_CLOSE}) {
            auto call = std::make_shared<Call>();
            call->request.major = major;
            Send(s, object, call, s.owner);
        }
    };
    if (s.connection_open) {
        transport_.CompleteConnect(s.connection, STATUS_CANCELLED);
        if (s.accept) {
            transport_.CompleteAccept(s.accept->request, STATUS_CANCELLED);
            s.accept.reset();
        }
        // As a socket layer does at a close: the connection leaves its
        // address object first, so the driver forgets its context.
        auto call = std::make_shared<Call>();
        call->request.minor = kern::TDI_DISASSOCIATE_ADDRESS;
        Send(s, s.connection, call, s.owner);
        end(s.connection);
        s.connection_open = false;
    }
    if (s.address_open) {
        end(s.address);
        s.address_open = false;
    }
}

// True means the socket is no longer tracked, false that it was left alone for now and may be
// tried again.
bool DriverSocketLayer::Gone(uint64_t socket, uint64_t netns) {
    SockPtr s;
    {
        std::lock_guard g(lock_);
        auto it = socks_.find(socket);
        if (it == socks_.end())
            return true;
        // Another namespace's sockets are not in this namespace's dumps, and
        // a socket whose end its provider tells is ended by it.
        if (it->second->busy > 0 || it->second->end_told ||
            (it->second->netns != 0 && netns != 0 && it->second->netns != netns))
            return false;
        s = it->second;
    }
    {
        // A call that waits on it (its fields are the socket's lock's).
        std::unique_lock sg(s->m, std::try_to_lock);
        // The lock is only tried, so the caller does not wait behind a decision. A lock in use, or
        // a connect or accept still awaiting its report, means the socket stays.
        if (!sg.owns_lock() || s->pending_connect || s->accept)
            return false;
    }
    {
        std::lock_guard g(lock_);
        auto it = socks_.find(socket);
        // lock_ was given up in between: the entry may have been removed or replaced by another
        // Sock under the same cookie, and a new decision may have begun, so both are checked again
        // before the erase.
        if (it == socks_.end() || it->second != s)
            return true;
        if (s->busy > 0)
            return false;
        socks_.erase(it);
    }
    std::lock_guard g(s->m);
    Cleanup(*s);
    return true;
}

// Ends a socket at once, unlike Gone without regard to busy or waiting requests; an unknown cookie
// is ignored. A decision still using the Sock keeps it alive through its own pointer.
void DriverSocketLayer::Closed(uint64_t socket) {
    SockPtr s;
    {
        std::lock_guard g(lock_);
        auto it = socks_.find(socket);
        if (it == socks_.end())
            return;
        s = std::move(it->second);
        socks_.erase(it);
    }
    std::lock_guard g(s->m);
    Cleanup(*s);
}

// Handles the indications registered by EnsureAddress and DecideListen. The connect case needs the
// child that DecideIncoming offers while holding this Sock's m, so it must not take that lock
// itself.
NTSTATUS DriverSocketLayer::OnEvent(void* context, kern::TdiEventArgs& args) {
    auto* s = static_cast<Sock*>(context);
    switch (args.type) {
        case kern::TDI_EVENT_CONNECT: {
            Sock* child = s->offered;
            if (child == nullptr || !child->connection_open)
                return STATUS_CONNECTION_REFUSED;
            // The accept is handed back through args.request rather than passed to Send, so the
            // layer, the completion and the in_flight_ entry that Send would set up are set here.
            auto call = std::make_shared<Call>();
            call->layer = s->layer;
            call->request.minor = kern::TDI_ACCEPT;
            call->request.file_object = &child->connection;
            call->arrival = true;
            call->request.PushCompletion(&Call::OnComplete, call.get());
            {
                std::lock_guard g(s->layer->lock_);
                s->layer->in_flight_[&call->request] = call.get();
            }
            // Keeps the request alive after this routine returns, until Report or Cleanup
            // completes it.
            child->accept = call;
            args.request = &call->request;
            args.accepted_connection_context = child->connection.ea_context;
            return STATUS_MORE_PROCESSING_REQUIRED;
        }
        case kern::TDI_EVENT_RECEIVE:
        case kern::TDI_EVENT_RECEIVE_EXPEDITED:
        case kern::TDI_EVENT_RECEIVE_DATAGRAM:
            // All indicated bytes count as taken, so none are left for a later receive request.
            args.bytes_taken = args.indicated;
            return STATUS_SUCCESS;
        default:
            return STATUS_SUCCESS;
    }
}

}  // namespace cv::seccomp
