/*
 * Turns transport events into state changes of a connection entry. TcpTransition is a pure
 * decision from event and current state; TcpApply looks the object up, asks for that decision and
 * carries it out while holding the object-table lock. Entries begin in TcpConnectAllowed or
 * TcpAcceptHandedOver, and TcpApply does nothing for an object without one.
 */
#include "driver/tables/tcp_tracker.h"

#include "common/tcp_states.h"
#include "driver/tables/object_table.h"

namespace cv::drv {

namespace {
bool Established(uint32_t s) {
    return s == kTcpEstablishedIn || s == kTcpEstablishedOut;
}
}  // namespace

// A local close from state 4 goes to 5, to 6 when the disconnect completes, and to 7 on the peer's
// disconnect. When the peer closes first, 4 goes to 8, the local disconnect makes it 9, and its
// completion drops the entry with a summary.
TcpChange TcpTransition(TcpEvent event, uint32_t state) {
    switch (event) {
        case TcpEvent::ConnectCompleted:
            return {TcpChange::SetState, kTcpEstablishedOut};
        case TcpEvent::AcceptCompleted:
            return {TcpChange::SetState, kTcpEstablishedIn};
        case TcpEvent::ConnectFailed:
            return {TcpChange::Drop, state};
        case TcpEvent::AcceptFailed:
        case TcpEvent::PeerAbortiveDisconnect:
            return {TcpChange::DropWithSummary, state};
        case TcpEvent::LocalGracefulDisconnect:
            if (Established(state))
                return {TcpChange::SetState, kTcpFinWait1};
            if (state == kTcpCloseWait)
                return {TcpChange::SetState, kTcpLastAck};
            break;
        case TcpEvent::LocalAbortiveDisconnect:
            return {TcpChange::SetState, kTcpClosed};
        case TcpEvent::LocalDisconnectCompleted:
            if (state == kTcpFinWait1)
                return {TcpChange::SetState, kTcpFinWait2};
            // CLOSED is included because an abortive disconnect only marks the entry; this
            // completion is what removes it.
            if (state == kTcpLastAck || state == kTcpClosed)
                return {TcpChange::DropWithSummary, state};
            break;
        case TcpEvent::PeerGracefulDisconnect:
            if (Established(state))
                return {TcpChange::SetState, kTcpCloseWait};
            if (state == kTcpFinWait2)
                return {TcpChange::SetState, kTcpTimeWait};
            break;
    }
    // Reached by the breaks above, for example a graceful disconnect while still in SYN_SENT.
    return {TcpChange::Keep, state};
}

NTSTATUS TcpConnectAllowed(ObjectTable& table, ObjectRecord& record) {
    return table.AddConnection(record, kTcpSynSent);
}

NTSTATUS TcpAcceptHandedOver(ObjectTable& table, ObjectRecord& record) {
    return table.AddConnection(record, kTcpSynRcvd);
}

bool TcpApply(ObjectTable& table, uintptr_t key, TcpEvent event) {
    // Filled under the lock and used after it: QueryLocalAddress must be called without the lock,
    // so the inner block ends first and releases it.
    kern::Device* query_device = nullptr;
    {
        LockedObject r = table.FindObject(key);
        // An empty result means no object; a record without an entry is treated the same way.
        if (!r || !r->connection)
            return false;
        const TcpChange change = TcpTransition(event, table.GetStateOf(*r));
        switch (change.kind) {
            case TcpChange::Keep:
                break;
            case TcpChange::SetState:
                table.SetConnectionState(*r, change.state);
                break;
            case TcpChange::Drop:
                table.DropConnection(*r, false);
                break;
            case TcpChange::DropWithSummary:
                table.DropConnection(*r, true);
                break;
        }
        if (event == TcpEvent::ConnectCompleted || event == TcpEvent::AcceptCompleted)
            query_device = r->device;
    }
    if (query_device)
        table.QueryLocalAddress(query_device, key);
    // True means an entry was found, even if the event left its state unchanged or dropped it.
    return true;
}

}  // namespace cv::drv
