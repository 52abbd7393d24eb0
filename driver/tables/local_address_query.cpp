// The query for a connection's local end after its connect or accept. The
// request must be built at Passive level: from a raised level the call is
// repeated by a work item on the delayed work queue.
#include "driver/kernel/irql.h"
#include "driver/kernel/pool.h"
#include "driver/kernel/work_queue.h"
#include "driver/tables/object_table.h"
#include "driver/transport/transport_calls.h"

namespace cv::drv {

namespace {

struct QueryContext {
    ObjectTable* table;
    kern::Device* device;
    uintptr_t key;
    kern::WorkItem* item;
};

void QueryDone(void* context, NTSTATUS status, const kern::TransportAddress& address) {
    auto* query = static_cast<QueryContext*>(context);
    if (NT_SUCCESS(status))
        query->table->UpdateLocalAddress(query->key, address);
    kern::PoolDelete(query);
}

void DeferredQuery(void* context) {
    auto* query = static_cast<QueryContext*>(context);
    query->table->QueryLocalAddress(query->device, query->key);
    kern::FreeWorkItem(query->item);
    kern::PoolDelete(query);
}

}  // namespace

void ObjectTable::QueryLocalAddress(kern::Device* device, uintptr_t key) {
    auto* query = kern::PoolNew<QueryContext>(QueryContext{this, device, key, nullptr});
    if (!query)
        return;
    if (kern::CurrentIrql() != kern::Irql::Passive) {
        query->item = kern::AllocateWorkItem();
        if (!query->item) {
            kern::PoolDelete(query);
            return;
        }
        kern::QueueWorkItem(query->item, &DeferredQuery, query);
        return;
    }
    if (!SendAddressQuery(device, key, &QueryDone, query))
        kern::PoolDelete(query);
}

}  // namespace cv::drv
