// Transport requests and event callbacks: the codes, flags and parameters a
// socket layer exchanges with a transport, and that the filter sees between
// them.
#pragma once

#include <cstdint>
#include <span>

#include "common/nt_status.h"
#include "driver/kernel/transport_address.h"

namespace cv::kern {

class Request;

// Internal device-control request codes.
enum TdiCode : uint8_t {
    TDI_ASSOCIATE_ADDRESS = 1,
    TDI_DISASSOCIATE_ADDRESS = 2,
    TDI_CONNECT = 3,
    TDI_LISTEN = 4,
    TDI_ACCEPT = 5,
    TDI_DISCONNECT = 6,
    TDI_SEND = 7,
    TDI_RECEIVE = 8,
    TDI_SEND_DATAGRAM = 9,
    TDI_RECEIVE_DATAGRAM = 10,
    TDI_SET_EVENT_HANDLER = 11,
    TDI_QUERY_INFORMATION = 12,
};

// Event types of TDI_SET_EVENT_HANDLER.
enum TdiEventType : uint32_t {
    TDI_EVENT_CONNECT = 0,
    TDI_EVENT_DISCONNECT = 1,
    TDI_EVENT_ERROR = 2,
    TDI_EVENT_RECEIVE = 3,
    TDI_EVENT_RECEIVE_DATAGRAM = 4,
    TDI_EVENT_RECEIVE_EXPEDITED = 5,
    TDI_EVENT_SEND_POSSIBLE = 6,
    TDI_EVENT_CHAINED_RECEIVE = 7,
    TDI_EVENT_CHAINED_RECEIVE_DATAGRAM = 8,
    TDI_EVENT_CHAINED_RECEIVE_EXPEDITED = 9,
    TDI_EVENT_ERROR_EX = 10,
};
inline constexpr uint32_t kTdiEventTypes = 11;

// Receive flags.
inline constexpr uint32_t TDI_RECEIVE_PEEK = 0x00000080;
// Disconnect flags.
inline constexpr uint32_t TDI_DISCONNECT_ABORT = 0x00000002;
inline constexpr uint32_t TDI_DISCONNECT_RELEASE = 0x00000004;
// Query types of TDI_QUERY_INFORMATION.
inline constexpr uint32_t TDI_QUERY_ADDRESS_INFO = 0x00000006;
// Result buffer size of the address-information query.
inline constexpr uint32_t kAddressInfoBufferSize = 85;

// User-mode form of the TDI requests: device control with the code's function
// number set to the TDI code (the filter translates it into the internal form).
inline constexpr uint32_t kIoctlTdiBase = 0x00210000;
constexpr uint32_t TdiIoctl(uint8_t tdi_code) {
    return kIoctlTdiBase | (uint32_t{tdi_code} << 2);
}
// The TDI code of a user-mode request, 0 when the code is not one.
constexpr uint8_t TdiCodeOfIoctl(uint32_t ioctl) {
    uint32_t f = (ioctl >> 2) & 0xFFF;
    return (ioctl & 0xFFFF0003u) == kIoctlTdiBase && f >= TDI_ASSOCIATE_ADDRESS &&
                   f <= TDI_QUERY_INFORMATION
               ? static_cast<uint8_t>(f)
               : 0;
}
// Device-control code through which user mode asks a transport for its
// fast-send entry point.
inline constexpr uint32_t kIoctlTdiQueryDirectSendHandler = kIoctlTdiBase | (0x80 << 2) | 3;

// Arguments of one event callback; which fields count depends on the type.
struct TdiEventArgs {
    uint32_t type = 0;
    void* connection_context = nullptr;  // connection events: the socket's connection
    TransportAddress remote;             // connect: the caller; receive datagram: the sender
    TransportAddress local;              // connect: the address the caller reached, when told
    uint32_t flags = 0;                  // disconnect and receive flags
    uint32_t indicated = 0;              // bytes handed with the event
    uint32_t available = 0;              // bytes the transport holds in all
    std::span<const uint8_t> data;       // the indicated bytes
    // Results the callback returns through the event.
    uint32_t bytes_taken = 0;    // receive events: bytes the callback consumed
    Request* request = nullptr;  // connect: accept request; receive: receive request
    void* accepted_connection_context = nullptr;  // connect: the connection that takes it
};

// A socket's (or the filter's) event callback; context is what was registered with it.
using TdiEventCallback = NTSTATUS (*)(void* context, TdiEventArgs& args);

// The fast-send entry point a transport hands out, with its context: sends
// without the request passing through the device stack.
using TdiFastSend = NTSTATUS (*)(void* context, Request& send);

// Parameters of TDI requests (all codes share one block; each code reads its own).
struct TdiParameters {
    // associate: the address object to bind to (its key); 0 = invalid handle
    uintptr_t address_object = 0;
    // connect, send datagram: the remote end
    TransportAddress remote;
    // send, receive, send/receive datagram: length and flags
    uint32_t length = 0;
    uint32_t flags = 0;
    // receive datagram: where the datagram came from (filled by the transport)
    TransportAddress datagram_source;
    // set event handler
    uint32_t event_type = 0;
    TdiEventCallback event_handler = nullptr;
    void* event_context = nullptr;
    // query information
    uint32_t query_type = 0;
    uint32_t buffer_length = 0;
    TransportAddress query_address;  // result of TDI_QUERY_ADDRESS_INFO
};

// Extended attribute names of a transport open.
inline constexpr const char* kTdiTransportAddressEa = "TransportAddress";
inline constexpr const char* kTdiConnectionContextEa = "ConnectionContext";

}  // namespace cv::kern
