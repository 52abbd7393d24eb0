// Simulated transports \Device\Tcp, \Device\Udp and \Device\RawIp: the layer
// below the filter. Each request is completed with the status the test plans
// for its kind, at once or when the test says; the test also makes the
// network side act: incoming connection offers, data, datagrams, disconnects.
// Indications run as the transport's callbacks do: at dispatch level, with no
// process context.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "driver/kernel/io_manager.h"
#include "driver/kernel/transport_core.h"
#include "driver/kernel/transport_object.h"

namespace cv::sim {

using kern::Request;
using kern::TransportAddress;
using kern::TransportObject;

using kern::kRawIpDeviceName;
using kern::kTcpDeviceName;
using kern::kUdpDeviceName;

// What the transport does with a kind of request.
struct Plan {
    NTSTATUS status = STATUS_SUCCESS;
    bool pend = false;  // keep it pending until CompletePending
};

// Which plan a request falls under: its TDI code, or one of these.
inline constexpr int kPlanCreate = 100;
inline constexpr int kPlanAccept = 101;  // accept requests handed back by connect callbacks

class SimTransport : public kern::TransportCore {
  public:
    // Creates the three transport devices in io. host_addr (network order)
    // stands for the machine's own address in the local ends it reports.
    SimTransport(kern::IoManager& io, uint32_t host_addr_net);
    ~SimTransport();

    void SetPlan(int kind, Plan plan);
    // Every kind back to completing at once with success.
    void ResetPlans();
    // The local address the next address-information queries report instead
    // of the object's own, until cleared.
    void SetQueryOverride(std::optional<TransportAddress> address);

    // The sender the transport reports for received datagrams (receive-datagram requests).
    void SetDatagramSource(const TransportAddress& sender);

    // Pending requests, oldest first.
    std::vector<Request*> pending() const;
    Request* pending_of(uint8_t tdi_code) const;  // oldest pending with that code
    // Completes a pending request (at dispatch level). False when it is not pending.
    bool CompletePending(Request* request, NTSTATUS status, size_t information = 0);

    // Incoming connection offer on a listening address object. Returns the
    // callback's status; an accept request it hands back is then processed by
    // the accept plan (its status is in accept_status once completed).
    struct Offer {
        NTSTATUS callback_status = STATUS_SUCCESS;
        Request* accept = nullptr;
    };
    // local, when given: the address the caller reached.
    Offer OfferConnection(TransportObject& address_object, const TransportAddress& caller,
                          const TransportAddress& local = {});
    // Data for a connection: the receive callback first, then a receive request it
    // returns is completed with the rest. Returns the callback's status.
    NTSTATUS IndicateReceive(TransportObject& connection, uint32_t indicated, uint32_t available,
                             bool expedited = false);
    NTSTATUS IndicateChainedReceive(TransportObject& connection, uint32_t length,
                                    bool expedited = false);
    NTSTATUS IndicateDatagram(TransportObject& address_object, const TransportAddress& sender,
                              std::span<const uint8_t> data);
    NTSTATUS IndicateDisconnect(TransportObject& connection, uint32_t flags);

    // The local address the transport holds for an object.
    TransportAddress local_address(const TransportObject& object) const;
    // Requests of each TDI code the transport has received.
    int received(uint8_t tdi_code) const;
    // Bytes that passed through the fast-send entry point.
    uint64_t fast_sent() const;

  private:
    struct State;
    static NTSTATUS Dispatch(kern::Device& device, Request& request);
    static void CancelPending(Request& request);
    static NTSTATUS FastSend(void* context, Request& send);
    NTSTATUS Handle(kern::Device& device, Request& request);
    NTSTATUS Finish(Request& request, const Plan& plan, size_t information);
    // The local end a connection reports: its own or its address object's,
    // with the host's address when that one is bound to any address.
    TransportAddress ReportedLocal(const Object& s) const;

    uint32_t host_addr_;
    std::unique_ptr<State> state_;  // under lock_
};

}  // namespace cv::sim
