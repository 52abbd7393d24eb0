/*
 * Builds driver-made requests and sends them to the device below a filter. Every sender runs the
 * same path: Prepare allocates the request and its context, the sender fills them in, and Send
 * attaches Finish and passes the request down. Finish then reports to the callback, if one was
 * given, and frees both blocks, so a sender must touch neither after Send.
 */
#include "driver/transport/transport_calls.h"

#include "driver/kernel/pool.h"
#include "driver/kernel/request.h"
#include "driver/kernel/transport_object.h"

namespace cv::drv {

namespace {

struct CallContext {
    AddressQueryDone done = nullptr;
    void* context = nullptr;
};

// Last routine of the request: reports the outcome and frees the request.
NTSTATUS Finish(kern::Device*, kern::Request& request, void* context) {
    auto* call = static_cast<CallContext*>(context);
    // Only the address query sets a callback. For the other two senders the final status is
    // dropped here, so their true result means sent, not succeeded.
    if (call->done)
        call->done(call->context, request.status, request.tdi.query_address);
    // Freed after the callback, because the address it receives lies inside the request; a
    // callback that needs it later must copy it.
    kern::PoolDelete(call);
    kern::PoolDelete(&request);
    return STATUS_MORE_PROCESSING_REQUIRED;  // the request is gone: nothing may touch it
}

// The key is the object's address itself, with no table lookup, so it must name an object that
// still exists.
kern::TransportObject* ObjectOf(uintptr_t key) {
    return reinterpret_cast<kern::TransportObject*>(key);
}

// Allocates the request and its context; false (nothing allocated) when one fails.
bool Prepare(kern::Device* filter, kern::Request** request, CallContext** call) {
    if (!filter || !filter->lower())
        return false;
    *request = kern::PoolNew<kern::Request>();
    *call = kern::PoolNew<CallContext>();
    if (*request && *call)
        return true;
    kern::PoolDelete(*request);
    kern::PoolDelete(*call);
    return false;
}

void Send(kern::Device* filter, kern::Request* request, CallContext* call) {
    request->PushCompletion(&Finish, call, filter);
    // The request may be freed before CallDriver returns.
    kern::CallDriver(*filter->lower(), *request);
}

}  // namespace

bool SendAddressQuery(kern::Device* filter, uintptr_t key, AddressQueryDone done, void* context) {
    kern::Request* request;
    CallContext* call;
    if (!Prepare(filter, &request, &call))
        return false;
    kern::BuildAddressQuery(*request, *ObjectOf(key));
    // Set before Send, since the request may complete inside CallDriver.
    call->done = done;
    call->context = context;
    Send(filter, request, call);
    return true;
}

bool SendSetEventHandler(kern::Device* filter, uintptr_t key, uint32_t event_type,
                         kern::TdiEventCallback callback, void* context) {
    kern::Request* request;
    CallContext* call;
    if (!Prepare(filter, &request, &call))
        return false;
    request->major = kern::IRP_MJ_INTERNAL_DEVICE_CONTROL;
    request->minor = kern::TDI_SET_EVENT_HANDLER;
    request->file_object = ObjectOf(key);
    request->tdi.event_type = event_type;
    request->tdi.event_handler = callback;
    request->tdi.event_context = context;
    Send(filter, request, call);
    return true;
}

bool SendDisconnect(kern::Device* filter, uintptr_t key, uint32_t flags) {
    kern::Request* request;
    CallContext* call;
    if (!Prepare(filter, &request, &call))
        return false;
    request->major = kern::IRP_MJ_INTERNAL_DEVICE_CONTROL;
    request->minor = kern::TDI_DISCONNECT;
    request->file_object = ObjectOf(key);
    request->tdi.flags = flags;
    Send(filter, request, call);
    return true;
}

}  // namespace cv::drv
