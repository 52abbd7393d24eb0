// The driver's shared state: one object that every dispatch routine,
// completion, callback and the host reach. Lock order: object table before
// listen, connection or counter lock; event queue before process list.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "common/nt_status.h"
#include "driver/driver_host.h"
#include "driver/events/event_queue.h"
#include "driver/events/named_events.h"
#include "driver/processes/process_list.h"
#include "driver/rules/chain_table.h"
#include "driver/rules/rule_match.h"
#include "driver/rules/user_list.h"
#include "driver/state/byte_counters.h"
#include "driver/state/control_device_state.h"

namespace cv::drv {

class ObjectTable;
class ContextTable;
class ListenTable;
class ConnectionTable;

// Owner of a table whose type is defined with the tables; the creator gives the deleter.
template <class T>
using TableOwner = std::unique_ptr<T, void (*)(T*)>;

// Writes enumeration records into out, *written = bytes; the buffer-full rule
// applies. Unset: the table is empty.
using TableEnumeration = NTSTATUS (*)(DriverState& state, std::span<uint8_t> out,
                                      uint32_t* written);

struct DriverTables {
    TableOwner<ObjectTable> objects{nullptr, nullptr};
    TableOwner<ContextTable> contexts{nullptr, nullptr};
    TableOwner<ListenTable> listens{nullptr, nullptr};
    TableOwner<ConnectionTable> connections{nullptr, nullptr};
    TableEnumeration enum_listen = nullptr;  // IOCTL_CMD_ENUM_LISTEN
    TableEnumeration enum_tcp = nullptr;     // IOCTL_CMD_ENUM_TCP
};

struct DriverState {
    DriverState() = default;
    DriverState(const DriverState&) = delete;
    DriverState& operator=(const DriverState&) = delete;

    // Chains (chain 0 = the start-up rule, active) and the event queue.
    // STATUS_INSUFFICIENT_RESOURCES when the pool runs out; nothing is kept then.
    NTSTATUS InitializeCore();
    // Clears the chains, frees the queue, the user list and the process records.
    void ReleaseCore();
    // What matching reads.
    RuleTables rules() const { return {chains, users, processes}; }

    DriverHost* host = nullptr;  // may stay null: no events, no packet hook
    ByteCounters counters;
    ProcessList processes;
    ChainTable chains;
    UserList users;
    NamedEvents events{host};
    EventQueue queue{processes, events};
    ControlDeviceState control;
    DriverTables tables;  // last, so it goes first: tables may log through the queue
};

// Convenience for the interception and the tables.
inline bool QueueEvent(DriverState& state, const flt_event& record,
                       kern::PoolBuffer* token = nullptr) {
    return state.queue.QueueEvent(record, token);
}

// IOCTL_CMD_SET_PROCESS_NAME: binds the pid to the first chain named by the path.
NTSTATUS SetProcessName(DriverState& state, uint32_t pid, std::string_view path);

}  // namespace cv::drv
