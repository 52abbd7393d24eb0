// What every transport below the driver's filter devices keeps: the devices
// \Device\Tcp, \Device\Udp and \Device\RawIp, a record per open object (its
// protocol, kind, ends, association, context and the callbacks registered on
// it), and the indications that run those callbacks as a transport does: at
// dispatch level, with no process context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <unordered_map>

#include "driver/kernel/caller_identity.h"
#include "driver/kernel/io_manager.h"
#include "driver/kernel/irql.h"
#include "driver/kernel/tdi.h"
#include "driver/kernel/transport_object.h"

namespace cv::kern {

inline constexpr const char* kTcpDeviceName = "\\Device\\Tcp";
inline constexpr const char* kUdpDeviceName = "\\Device\\Udp";
inline constexpr const char* kRawIpDeviceName = "\\Device\\RawIp";
inline constexpr const char* kTransportDeviceNames[3] = {kTcpDeviceName, kUdpDeviceName,
                                                         kRawIpDeviceName};
// 6 TCP, 17 UDP, anything else raw.
const char* TransportDeviceName(int protocol);

// The level and identity of a transport's callbacks, for a scope.
class IndicationContext {
  public:
    IndicationContext();

  private:
    ScopedIrql irql_;
    ScopedCallerIdentity identity_;
};

class TransportCore {
  public:
    TransportCore(const TransportCore&) = delete;
    TransportCore& operator=(const TransportCore&) = delete;

    Device* device(int protocol) const;  // 6, 17 or 0
    int protocol_of(const Device* device) const;
    size_t object_count() const;

    // The callback and context held for an object and event type.
    struct Registration {
        TdiEventCallback handler = nullptr;
        void* context = nullptr;
    };
    Registration registration(const TransportObject& address_object, uint32_t type) const;

  protected:
    struct Object {
        int protocol = 0;
        TransportObjectKind kind = TransportObjectKind::Control;
        TransportAddress local;
        TransportAddress remote;
        const TransportObject* associated = nullptr;
        void* context = nullptr;
        Registration regs[kTdiEventTypes];
        Request* pending_connect = nullptr;  // a connect the transport keeps pending
    };

    // Creates the devices in io; every request on them goes to dispatch,
    // with the device's extension this core.
    TransportCore(IoManager& io, DispatchRoutine dispatch);
    ~TransportCore();

    // Under lock_. A fresh record for a created object.
    Object& AddObject(const Device& device, TransportObject& object);
    Object* FindObject(const TransportObject* object);
    // The bookkeeping of a TDI request on s (null: not an object of this
    // transport): associations, remote ends, event handlers, and the length
    // of data requests in info. An association with no such object turns a
    // successful status into STATUS_INVALID_PARAMETER; one is recorded only
    // when status is a success.
    void Record(Request& request, Object* s, NTSTATUS* status, size_t* info);
    // The object's local end, or its address object's.
    TransportAddress LocalOf(const Object& s) const;

    // Indications, without lock_. The connect callback of address_object;
    // STATUS_CONNECTION_REFUSED when none is registered. An accept request it
    // hands back (in *accept) has its object associated with address_object
    // and caller as its remote end.
    NTSTATUS OfferTo(const TransportObject& address_object, const TransportAddress& caller,
                     const TransportAddress& local, Request** accept);
    // The chained or plain receive-datagram callback.
    NTSTATUS Datagram(const TransportObject& address_object, const TransportAddress& sender,
                      uint32_t length, std::span<const uint8_t> data);
    // The callback of type on the address object a connection is associated
    // with, given args (type and the connection's context set here);
    // none when there is no such callback.
    NTSTATUS OnConnection(const TransportObject& connection, uint32_t type, TdiEventArgs& args,
                          NTSTATUS none);

    IoManager& io_;
    DriverObject driver_;
    Device* devices_[3] = {};
    mutable std::mutex lock_;
    std::unordered_map<const TransportObject*, Object> objects_;
};

}  // namespace cv::kern
