// Transport objects: what an open of a transport device creates. The open's
// extended attribute says which kind: "TransportAddress" (an address object,
// carrying the address to bind) or "ConnectionContext" (a connection object,
// carrying the socket's context value for it); an open without either is a
// control channel. The object's address is its identity (its key).
#pragma once

#include <cstdint>
#include <string>

#include "driver/kernel/device.h"
#include "driver/kernel/request.h"
#include "driver/kernel/tdi.h"
#include "driver/kernel/transport_address.h"

namespace cv::kern {

enum class TransportObjectKind : uint8_t { Control = 0, Address = 1, Connection = 2 };

class TransportObject {
  public:
    TransportObject() = default;
    TransportObject(const TransportObject&) = delete;
    TransportObject& operator=(const TransportObject&) = delete;

    static void MakeAddress(TransportObject& o, const TransportAddress& bind_to) {
        o.ea_name = kTdiTransportAddressEa;
        o.ea_address = bind_to;
    }
    static void MakeConnection(TransportObject& o, void* connection_context) {
        o.ea_name = kTdiConnectionContextEa;
        o.ea_context = connection_context;
    }

    TransportObjectKind kind() const {
        if (ea_name == kTdiTransportAddressEa)
            return TransportObjectKind::Address;
        if (ea_name == kTdiConnectionContextEa)
            return TransportObjectKind::Connection;
        return TransportObjectKind::Control;
    }
    uintptr_t key() const { return reinterpret_cast<uintptr_t>(this); }

    // The open's extended attribute.
    std::string ea_name;
    TransportAddress ea_address;  // "TransportAddress": the address to bind
    void* ea_context = nullptr;   // "ConnectionContext": the socket's context

    // The device the open was sent to: the top of the transport's stack when
    // it was opened (set by CallDriver at the open).
    Device* device = nullptr;
    // The transport's own state for the object.
    void* transport_context = nullptr;
};

// Prepares request as the address-information query for object: the result
// arrives in request.tdi.query_address.
inline void BuildAddressQuery(Request& request, TransportObject& object) {
    request.major = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    request.minor = TDI_QUERY_INFORMATION;
    request.file_object = &object;
    request.tdi.query_type = TDI_QUERY_ADDRESS_INFO;
    request.tdi.buffer_length = kAddressInfoBufferSize;
}

}  // namespace cv::kern
