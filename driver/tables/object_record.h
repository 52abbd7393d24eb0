// What the driver keeps per transport object (address or connection object),
// from its create to its cleanup. Read and written under the object-table lock.
#pragma once

#include <cstdint>

#include "driver/kernel/device.h"
#include "driver/kernel/pool.h"
#include "driver/kernel/tdi.h"
#include "driver/kernel/transport_address.h"

namespace cv::drv {

struct ListenEntry;
struct ConnectionEntry;

enum ObjectKind : uint32_t {
    kObjectNone = 0,
    kObjectAddress = 1,
    kObjectConnection = 2,
};

// A socket's event callback saved when the driver put its own in place; the
// driver's callback gets the slot as its context and finds the object by key.
struct EventSlot {
    uintptr_t key = 0;
    kern::TdiEventCallback callback = nullptr;
    void* context = nullptr;
};

struct ObjectRecord {
    ObjectRecord* next = nullptr;  // bucket
    uintptr_t key = 0;
    uint32_t pid = 0;
    kern::PoolBuffer owner;          // creator's token-user blob
    kern::Device* device = nullptr;  // the filter device the object was opened on
    uint32_t kind = kObjectNone;
    uint32_t protocol = 0;
    uintptr_t address_object = 0;  // connection object: its associated address object
    void* context = nullptr;       // connection object: the socket's connection context
    EventSlot slots[kern::kTdiEventTypes];
    kern::TransportAddress local;
    kern::TransportAddress remote;
    ListenEntry* listen = nullptr;
    ConnectionEntry* connection = nullptr;
    uint32_t bytes_in = 0;
    uint32_t bytes_out = 0;
    bool count = false;  // the connect was allowed by a COUNT rule
};

}  // namespace cv::drv
