// TCP state changes of the connection table, driven by the transport
// interception. States: 1 SYN_SENT, 2 SYN_RCVD, 3 ESTABLISHED(in),
// 4 ESTABLISHED(out), 5 FIN_WAIT1, 6 FIN_WAIT2, 7 TIME_WAIT, 8 CLOSE_WAIT,
// 9 LAST_ACK, 10 CLOSED.
//
//   outgoing connect allowed          none -> SYN_SENT (new entry)
//   connect completed, success        any -> ESTABLISHED(out), local address queried
//   connect completed, failure        entry dropped, no summary
//   accept handed over                none -> SYN_RCVD (new entry)
//   accept completed, success         any -> ESTABLISHED(in), local address queried
//   accept completed, failure         entry dropped with summary
//   local graceful disconnect         ESTABLISHED -> FIN_WAIT1, CLOSE_WAIT -> LAST_ACK
//   local abortive disconnect         any -> CLOSED, the entry stays with its object
//   local disconnect done, success    FIN_WAIT1 -> FIN_WAIT2; LAST_ACK, CLOSED -> dropped
//                                     with summary
//   peer graceful disconnect          ESTABLISHED -> CLOSE_WAIT, FIN_WAIT2 -> TIME_WAIT
//   peer abortive disconnect          entry dropped with summary
// Any other pair leaves the state unchanged.
#pragma once

#include <cstdint>

#include "common/nt_status.h"
#include "driver/tables/object_record.h"

namespace cv::drv {

class ObjectTable;

enum class TcpEvent {
    ConnectCompleted,
    ConnectFailed,
    AcceptCompleted,
    AcceptFailed,
    LocalGracefulDisconnect,
    LocalAbortiveDisconnect,
    LocalDisconnectCompleted,
    PeerGracefulDisconnect,
    PeerAbortiveDisconnect,
};

struct TcpChange {
    enum Kind { Keep, SetState, Drop, DropWithSummary } kind;
    uint32_t state;  // SetState: the new state
};

// What the event does to an existing entry in `state`.
TcpChange TcpTransition(TcpEvent event, uint32_t state);

// A new entry in SYN_SENT (outgoing) or SYN_RCVD (accepted) for the record,
// whose ends are known; the caller holds the object-table lock. A failure
// denies the connect or refuses the connection.
NTSTATUS TcpConnectAllowed(ObjectTable& table, ObjectRecord& record);
NTSTATUS TcpAcceptHandedOver(ObjectTable& table, ObjectRecord& record);

// Applies the event to the object's entry. A completed connect or accept
// then queries the local address (call without the lock). Returns false when
// the object has no entry (a connect completing that way has lost its entry
// and must fail).
bool TcpApply(ObjectTable& table, uintptr_t key, TcpEvent event);

}  // namespace cv::drv
