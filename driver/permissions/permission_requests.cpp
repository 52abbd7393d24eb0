#include "driver/permissions/permission_requests.h"

#include <cstring>

#include "driver/kernel/caller_identity.h"
#include "driver/kernel/kernel_event.h"
#include "driver/kernel/list_entry.h"
#include "driver/kernel/pool.h"
#include "driver/kernel/transport_object.h"
#include "driver/state/driver_state.h"
#include "driver/tables/object_table.h"

namespace cv::drv {

namespace {

// A held connect: the control device's list entry, and what the connect
// goes down with when it is allowed.
struct HeldConnect {
    HeldRequest base;
    DriverState* state;
    kern::Request* request;
    kern::Device* filter;
    kern::CompletionRoutine hook;
    DecisionRecord* record;
};

HeldConnect* HeldOf(HeldRequest* entry) {
    return reinterpret_cast<HeldConnect*>(entry);
}

// Under the list lock: unlinks the entry if it is still on the list.
bool UnlinkLocked(ControlDeviceState& control, HeldConnect* held) {
    for (kern::ListEntry* e = control.held.next; e != &control.held; e = e->next) {
        if (e == &held->base.link) {
            kern::RemoveEntryList(e);
            return true;
        }
    }
    return false;
}

// A held connect that will not go on: its connection entry goes, its record is freed.
void FinishUnsent(HeldConnect* held, NTSTATUS status) {
    kern::Request& request = *held->request;
    if (request.file_object != nullptr)
        held->state->tables.objects->DropConnection(request.file_object->key(), false);
    kern::PoolDelete(held->record);
    kern::PoolDelete(held);
    request.Complete(status);
}

void CancelHeldConnect(kern::Request& request) {
    kern::ReleaseCancelLock();
    auto* state = static_cast<DriverState*>(request.driver_context[0]);
    auto* held = static_cast<HeldConnect*>(request.driver_context[1]);
    bool removed;
    {
        kern::SpinLockGuard guard(state->control.held_lock);
        removed = UnlinkLocked(state->control, held);
    }
    if (removed)
        FinishUnsent(held, STATUS_CANCELLED);
}

// Runs for an entry already taken off the list (SetAnswer, close).
void CompleteHeldRequest(DriverState& state, HeldRequest* entry, uint32_t answer) {
    HeldConnect* held = HeldOf(entry);
    kern::Request& request = *held->request;
    if (request.SetCancelRoutine(nullptr) == nullptr) {
        // The cancel routine runs or has run and found the entry gone.
        FinishUnsent(held, STATUS_CANCELLED);
        return;
    }
    if (answer == kAnswerDeny) {
        held->record->record.decision = kDecisionDenied;
        QueueEvent(state, held->record->record, &held->record->token);
        FinishUnsent(held, STATUS_REMOTE_NOT_LISTENING);
        return;
    }
    held->record->record.decision = kDecisionAllowed;
    kern::Device& filter = *held->filter;
    request.PushCompletion(held->hook, held->record, &filter);
    kern::PoolDelete(held);
    kern::CallDriver(*filter.lower(), request);
}

}  // namespace

void InitializePermissionRequests(DriverState& state) {
    state.control.complete_held = &CompleteHeldRequest;
}

NTSTATUS RequestProcessName(DriverState& state) {
    const uint32_t pid = kern::CurrentProcessId();
    if (state.processes.HasName(pid))
        return STATUS_SUCCESS;
    if (!state.queue.client_attached()) {
        // Nobody to ask, as when the queue refuses the request; the process
        // is known from now on all the same.
        if (!NT_SUCCESS(state.processes.ProcessCreated(pid)))
            return STATUS_INSUFFICIENT_RESOURCES;
        return state.chains.IsStartupOnly() ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    }

    // Opens of the same process that wait at once share the waiter: each
    // ends when the name lands, not only the last one to ask.
    ProcessList::NameWaiter* waiter = state.processes.JoinWaiter(pid);
    if (!waiter)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status;

    flt_event record{};
    record.size = sizeof record;
    record.type = kEventNameRequest;
    record.pid = static_cast<int32_t>(pid);
    kern::PoolBuffer token = kern::PoolBuffer::Copy(kern::CurrentTokenUser());
    if (QueueEvent(state, record, &token))
        status = waiter->event.Wait(kNameRequestTimeout);
    else
        status = state.chains.IsStartupOnly() ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    state.processes.LeaveWaiter(pid, waiter);
    return status == STATUS_SUCCESS ? STATUS_SUCCESS
                                    : (NT_SUCCESS(status) ? STATUS_ACCESS_DENIED : status);
}

bool ShouldHoldConnect(const DriverState& state, const DecisionRecord& d) {
    const flt_event& r = d.record;
    return state.control.client_state.load() != kClientClosed && r.type == kEventConnect &&
           r.protocol == static_cast<uint32_t>(kProtoTcp) && r.chain == 0 &&
           IsCatchAllRule(r.rule_name);
}

NTSTATUS HoldConnect(DriverState& state, kern::Device& filter, kern::Request& request,
                     kern::CompletionRoutine hook, DecisionRecord* record) {
    auto* held = kern::PoolNew<HeldConnect>();
    if (held == nullptr) {
        // No memory to ask: the connect goes on as allowed.
        request.PushCompletion(hook, record, &filter);
        return kern::CallDriver(*filter.lower(), request);
    }
    held->base.record = &record->record;
    held->state = &state;
    held->request = &request;
    held->filter = &filter;
    held->hook = hook;
    held->record = record;
    request.driver_context[0] = &state;
    request.driver_context[1] = held;
    bool closed;
    {
        // On the list before the cancel routine is in place, so the routine
        // always finds what it has to complete.
        kern::SpinLockGuard guard(state.control.held_lock);
        // A client that closed since the connect was decided has released
        // its held requests already: nobody would take this one off the list.
        closed = state.control.client_state.load() == kClientClosed;
        if (!closed) {
            request.MarkPending();
            held->base.id = state.control.NextIdLocked();
            kern::InsertTailList(&state.control.held, &held->base.link);
            request.SetCancelRoutine(&CancelHeldConnect);
        }
    }
    if (closed) {
        kern::PoolDelete(held);
        record->record.decision = kDecisionAllowed;
        request.PushCompletion(hook, record, &filter);
        return kern::CallDriver(*filter.lower(), request);
    }
    if (request.cancelled() && request.SetCancelRoutine(nullptr) != nullptr) {
        // Cancelled before the routine was installed: nobody else will complete it.
        bool removed;
        {
            kern::SpinLockGuard guard(state.control.held_lock);
            removed = UnlinkLocked(state.control, held);
        }
        if (removed)
            FinishUnsent(held, STATUS_CANCELLED);
        return STATUS_PENDING;
    }
    state.events.Set(NamedEvent::Requester);
    return STATUS_PENDING;
}

}  // namespace cv::drv
