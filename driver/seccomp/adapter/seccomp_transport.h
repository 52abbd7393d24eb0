// The transports \Device\Tcp, \Device\Udp and \Device\RawIp below the
// driver's filter devices, for supervised programs. The real transport is
// the kernel: requests that reach this layer have passed the driver, and the
// outcome of each is what the supervisor's own call on the program's socket
// gives. Connects stay pending here until that call has finished; the
// socket layer completes them (CompleteConnect). Indications (connection
// offers, datagrams, received bytes, disconnects) go up through whatever
// callbacks the layers above registered.
#pragma once

#include <cstdint>
#include <functional>

#include "driver/kernel/io_manager.h"
#include "driver/kernel/transport_core.h"
#include "driver/kernel/transport_object.h"

namespace cv::seccomp {

using kern::Request;
using kern::TransportAddress;
using kern::TransportObject;

using kern::TransportDeviceName;

class SeccompTransport : public kern::TransportCore {
  public:
    explicit SeccompTransport(kern::IoManager& io);

    // Called for each TCP connect that reached the transport, once it is
    // pending here (it may be completed on another thread from then on).
    void SetArrivalObserver(std::function<void(Request&)> observer);

    // The local address the object reports to address queries from now on.
    void SetLocalAddress(const TransportObject& object, const TransportAddress& local);
    // Completes the object's pending connect; false when none is pending.
    bool CompleteConnect(const TransportObject& object, NTSTATUS status);

    // Indications, run as transport callbacks (dispatch level, no process).
    // Each returns the status of the callback registered for the event,
    // STATUS_DATA_NOT_ACCEPTED (or refused) when none is.
    struct Offer {
        NTSTATUS status = STATUS_CONNECTION_REFUSED;
        Request* accept = nullptr;  // handed back with STATUS_MORE_PROCESSING_REQUIRED
    };
    // local: the address the caller reached.
    Offer OfferConnection(const TransportObject& address_object, const TransportAddress& caller,
                          const TransportAddress& local);
    NTSTATUS IndicateDatagram(const TransportObject& address_object, const TransportAddress& sender,
                              uint32_t length);
    NTSTATUS IndicateReceive(const TransportObject& connection, uint32_t length);
    NTSTATUS IndicateDisconnect(const TransportObject& connection, uint32_t flags);
    // Completes an accept request handed back by OfferConnection.
    void CompleteAccept(Request& accept, NTSTATUS status);

  private:
    static NTSTATUS Dispatch(kern::Device& device, Request& request);
    static void CancelConnect(Request& request);
    NTSTATUS Handle(kern::Device& device, Request& request);

    std::function<void(Request&)> observer_;
};

}  // namespace cv::seccomp
