#include "driver/tables/socket_tables.h"

#include "driver/kernel/pool.h"
#include "driver/kernel/work_queue.h"
#include "driver/state/driver_state.h"
#include "driver/tables/connection_table.h"
#include "driver/tables/context_table.h"
#include "driver/tables/listen_table.h"
#include "driver/tables/object_table.h"

namespace cv::drv {

namespace {

template <class T>
void DeleteTable(T* table) {
    kern::PoolDelete(table);
}

// A table in a pool block with its buckets, or nullptr.
template <class T, class... Args>
TableOwner<T> MakeTable(Args&... args) {
    // The block comes from PoolNew, so the owner carries DeleteTable to give it back through
    // PoolDelete. The result may be null, hence the test before Create.
    TableOwner<T> owner(kern::PoolNew<T>(args...), &DeleteTable<T>);
    if (owner && !NT_SUCCESS(owner->Create()))
        owner.reset();
    return owner;
}

}  // namespace

NTSTATUS CreateObjectTables(DriverState& state) {
    TableOwner<ObjectTable> objects = MakeTable<ObjectTable>(state);
    TableOwner<ContextTable> contexts = MakeTable<ContextTable>();
    if (!objects || !contexts)
        return STATUS_INSUFFICIENT_RESOURCES;
    state.tables.objects = std::move(objects);
    state.tables.contexts = std::move(contexts);
    state.tables.enum_listen = &EnumerateListen;
    state.tables.enum_tcp = &EnumerateTcp;
    return STATUS_SUCCESS;
}

NTSTATUS CreateConnectionTables(DriverState& state) {
    TableOwner<ListenTable> listens = MakeTable<ListenTable>();
    TableOwner<ConnectionTable> connections = MakeTable<ConnectionTable>();
    if (!listens || !connections)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Started before the tables are published: if the thread cannot start, both local owners free
    // their tables.
    if (NTSTATUS s = connections->cleanup().Start(); !NT_SUCCESS(s))
        return s;
    state.tables.listens = std::move(listens);
    state.tables.connections = std::move(connections);
    return STATUS_SUCCESS;
}

void DestroySocketTables(DriverState& state) {
    DriverTables& t = state.tables;
    if (t.connections)
        t.connections->cleanup().Stop();
    // TearDown reaches the listen and connection tables through the state, so both must still be
    // there; they are freed last.
    if (t.objects)
        t.objects->TearDown();
    t.enum_listen = nullptr;
    t.enum_tcp = nullptr;
    t.objects.reset();
    t.contexts.reset();
    t.listens.reset();
    t.connections.reset();
}

// Dereferences tables.objects unchecked. The pointer to this function is set after that table is
// in place and cleared before it is freed.
NTSTATUS EnumerateListen(DriverState& state, std::span<uint8_t> out, uint32_t* written) {
    return state.tables.objects->EnumerateListen(out, written);
}

NTSTATUS EnumerateTcp(DriverState& state, std::span<uint8_t> out, uint32_t* written) {
    return state.tables.objects->EnumerateTcp(out, written);
}

}  // namespace cv::drv
