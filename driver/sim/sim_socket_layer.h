// Simulated socket layer: the layer above the filter. A test opens address
// and connection objects for a process, binds, associates, connects,
// registers callbacks, sends and receives, disconnects, cancels and cleans
// up; every operation is a request sent to the top of the transport's device
// stack with the process's identity, and its outcome is kept in a SimCall.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "driver/kernel/caller_identity.h"
#include "driver/kernel/io_manager.h"
#include "driver/kernel/transport_object.h"

namespace cv::sim {

using kern::Request;
using kern::TransportAddress;
using kern::TransportObject;

class SimSocketLayer;

struct SimProcess {
    uint32_t pid = 0;
    uint32_t uid = 1000;
    // The token-user blob of the process's user (S-1-5-18 for root, else S-1-22-1-UID).
    std::vector<uint8_t> TokenUser() const;
};

// One request of the socket layer and its outcome.
class SimCall {
  public:
    Request request;
    NTSTATUS dispatch_result = STATUS_PENDING;  // what CallDriver returned

    bool done() const;
    NTSTATUS status() const;  // valid once done
    size_t information() const;
    // Waits until done (for operations that block in the driver).
    void Wait() const;

  private:
    friend class SimSocketLayer;
    static NTSTATUS OnComplete(kern::Device*, Request& request, void* context);
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    bool done_ = false;
    NTSTATUS status_ = STATUS_PENDING;
    size_t information_ = 0;
};
using SimCallPtr = std::shared_ptr<SimCall>;

// How a socket's own callbacks behave, and what they saw.
struct SimSocketCallbacks {
    // Connect event: accept on this connection object (else refuse with refuse_status).
    TransportObject* accept_on = nullptr;
    NTSTATUS refuse_status = STATUS_CONNECTION_REFUSED;
    // Receive events: bytes taken from the indication; with request_rest, a
    // receive request for the rest is handed back.
    uint32_t take = UINT32_MAX;
    bool request_rest = false;
    // Datagram event result.
    NTSTATUS datagram_status = STATUS_SUCCESS;

    int calls[kern::kTdiEventTypes] = {};
    TransportAddress last_remote;
    void* last_connection_context = nullptr;
    uint32_t last_indicated = 0;
    SimCallPtr last_accept;   // the accept request handed back
    SimCallPtr last_receive;  // the receive request handed back
};

class SimSocket {
  public:
    TransportObject object;
    int protocol = 0;
    SimProcess process;
    SimSocketCallbacks callbacks;
    NTSTATUS open_status = STATUS_PENDING;

  private:
    friend class SimSocketLayer;
    SimSocketLayer* layer_ = nullptr;
    kern::CallerIdentity identity_;  // the process's, made once at the open
};

class SimSocketLayer {
  public:
    explicit SimSocketLayer(kern::IoManager& io) : io_(io) {}
    ~SimSocketLayer();
    SimSocketLayer(const SimSocketLayer&) = delete;
    SimSocketLayer& operator=(const SimSocketLayer&) = delete;

    // Opens an address object (bound to bind_to) or a connection object;
    // the result is in open_status. The socket stays owned by the layer.
    SimSocket& OpenAddress(const SimProcess& p, int protocol, const TransportAddress& bind_to);
    SimSocket& OpenConnection(const SimProcess& p, int protocol, void* context = nullptr);
    SimSocket& OpenControl(const SimProcess& p, int protocol);

    SimCallPtr Associate(SimSocket& connection, const SimSocket& address);
    SimCallPtr Disassociate(SimSocket& connection);
    // With cancel_first the application has given up before the request is sent.
    SimCallPtr Connect(SimSocket& s, const TransportAddress& remote, bool cancel_first = false);
    SimCallPtr Listen(SimSocket& s);
    SimCallPtr Accept(SimSocket& s);
    SimCallPtr Disconnect(SimSocket& s, uint32_t flags);
    SimCallPtr Send(SimSocket& s, uint32_t length);
    SimCallPtr Receive(SimSocket& s, uint32_t length, uint32_t flags = 0);
    SimCallPtr SendDatagram(SimSocket& s, const TransportAddress& remote, uint32_t length);
    SimCallPtr ReceiveDatagram(SimSocket& s, uint32_t length);
    SimCallPtr QueryAddress(SimSocket& s);
    // Registers the socket's own callback for an event type (or removes it).
    SimCallPtr SetEventHandler(SimSocket& s, uint32_t type, bool remove = false);
    // Any internal request, given its TDI code.
    SimCallPtr Tdi(SimSocket& s, uint8_t code);
    // A TDI request in its user-mode form (device control), optionally from dispatch level.
    SimCallPtr UserModeTdi(SimSocket& s, uint8_t code, bool at_dispatch = false);
    // Asks for the fast-send entry point; the call's request.fast_send holds it.
    SimCallPtr QueryFastSend(SimSocket& s);
    // Sends through a fast-send entry point (from a QueryFastSend call).
    NTSTATUS FastSend(SimSocket& s, const SimCall& query, uint32_t length);

    // The application gives up on a pending call.
    bool Cancel(const SimCallPtr& call);
    // Closes the socket: pending calls are cancelled, then cleanup and close.
    NTSTATUS Close(SimSocket& s);

  private:
    SimSocket& Open(const SimProcess& p, int protocol, std::unique_ptr<SimSocket> s);
    SimCallPtr Send(SimSocket& s, SimCallPtr call);
    static NTSTATUS OnEvent(void* context, kern::TdiEventArgs& args);

    kern::IoManager& io_;
    std::mutex m_;
    std::list<std::unique_ptr<SimSocket>> sockets_;
    std::vector<SimCallPtr> calls_;
};

}  // namespace cv::sim
