// Requests the driver itself sends to the transport below one of its filter
// devices: the address-information query, an event-handler registration and
// a disconnect. Each request is the driver's own and is freed when it
// completes; a call that cannot be issued (no transport below, no memory)
// returns false and sends nothing.
#pragma once

#include <cstdint>

#include "common/nt_status.h"
#include "driver/kernel/device.h"
#include "driver/kernel/tdi.h"
#include "driver/kernel/transport_address.h"

namespace cv::drv {

// Runs when the query completes, with its status and the address it returned.
using AddressQueryDone = void (*)(void* context, NTSTATUS status,
                                  const kern::TransportAddress& address);

bool SendAddressQuery(kern::Device* filter, uintptr_t key, AddressQueryDone done, void* context);
// Registers callback (with its context) for the event type on the object.
bool SendSetEventHandler(kern::Device* filter, uintptr_t key, uint32_t event_type,
                         kern::TdiEventCallback callback, void* context);
bool SendDisconnect(kern::Device* filter, uintptr_t key, uint32_t flags);

}  // namespace cv::drv
