/*
 * Serves the control and info devices: opening and closing the control device starts and ends a
 * client's session, and requests are dispatched by code to the shared driver state. Each request
 * has its buffer lengths checked before anything is read or written, and its answer carries a
 * status with the number of output bytes. Held requests sit on a list under their own lock; a
 * client reads the first, answers it by id, and closing the device lets the remaining ones go on.
 * Entries are taken off the list under the lock and completed outside it.
 */
#include "driver/dispatch/control_device.h"

#include <cstring>

#include "common/ioctl_codes.h"
#include "driver/state/driver_state.h"

namespace cv::drv {

namespace {

constexpr uint32_t kRecordSize = sizeof(flt_event);
constexpr uint32_t kAnswerAllow = 1;

// Copies instead of casting, as the input need not be aligned. The caller must have checked that
// at least 4 bytes are there.
uint32_t ReadU32(std::span<const uint8_t> in) {
    uint32_t v;
    std::memcpy(&v, in.data(), 4);
    return v;
}

DeviceAnswer Done(NTSTATUS status, uint32_t written = 0) {
    return {status, written};
}

// The text after the leading index or pid word, which must end in NUL.
bool TerminatedText(std::span<const uint8_t> in, std::string_view* text) {
    // back() needs a non-empty input; both callers refuse fewer than 5 bytes, the word plus the
    // NUL.
    if (in.back() != 0)
        return false;
    // The text ends at the first NUL: a word followed by "ab" and two NULs gives "ab". It points
    // into the input and must not be kept beyond the request.
    const char* s = reinterpret_cast<const char*>(in.data() + 4);
    *text = std::string_view(s, strnlen(s, in.size() - 4));
    return true;
}

// Reports the oldest held request without taking it off the list, so asking again gives the same
// one until it is answered. With none held it succeeds with 0 bytes written.
DeviceAnswer GetRequest(DriverState& state, std::span<uint8_t> out) {
    flt_request request{};
    {
        // The entry and its record are copied under the lock, since an answer may take the entry
        // away as soon as it is released.
        kern::SpinLockGuard guard(state.control.held_lock);
        if (kern::IsListEmpty(&state.control.held))
            return Done(STATUS_SUCCESS);
        auto* entry =
            kern::ContainingRecord<HeldRequest, &HeldRequest::link>(state.control.held.next);
        request.id = entry->id;
        if (entry->record)
            request.event = *entry->record;
    }
    // Looked up after the held lock is released, so the two locks are not nested. An entry without
    // a record leaves pid 0 here.
    state.processes.GetProcessNameOf(static_cast<uint32_t>(request.event.pid), request.name,
                                     sizeof request.name);
    std::memcpy(out.data(), &request, sizeof request);
    return Done(STATUS_SUCCESS, sizeof request);
}

// An id that is not on the list, for instance one already answered, still gives success.
DeviceAnswer SetAnswer(DriverState& state, const flt_answer& answer) {
    HeldRequest* found = nullptr;
    {
        kern::SpinLockGuard guard(state.control.held_lock);
        for (kern::ListEntry* e = state.control.held.next; e != &state.control.held; e = e->next) {
            auto* entry = kern::ContainingRecord<HeldRequest, &HeldRequest::link>(e);
            if (entry->id == answer.id) {
                // Removal under the lock makes this call the sole owner of the entry, so two
                // answers with one id cannot both complete it.
                kern::RemoveEntryList(e);
                found = entry;
                break;
            }
        }
    }
    // Runs outside the spin lock, so the completion is free to take it.
    if (found && state.control.complete_held)
        state.control.complete_held(state, found, answer.answer);
    return Done(STATUS_SUCCESS);
}

// Every held request goes on as allowed; the completion sees cancelled ones.
void ReleaseHeldRequests(DriverState& state) {
    // Entries move to a private list first; the lock is then held just for the moves and not for
    // the completions.
    kern::ListEntry taken;
    {
        kern::SpinLockGuard guard(state.control.held_lock);
        while (kern::ListEntry* e = kern::RemoveHeadList(&state.control.held))
            kern::InsertTailList(&taken, e);
    }
    while (kern::ListEntry* e = kern::RemoveHeadList(&taken)) {
        auto* entry = kern::ContainingRecord<HeldRequest, &HeldRequest::link>(e);
        // The decision is written before the completion, which may be the last to touch the entry.
        if (entry->record)
            entry->record->decision = kDecisionAllowed;
        if (state.control.complete_held)
            state.control.complete_held(state, entry, kAnswerAllow);
    }
}

// A table without an enumeration counts as empty: success with 0 bytes.
DeviceAnswer Enumerate(DriverState& state, TableEnumeration enumerate, std::span<uint8_t> out) {
    uint32_t written = 0;
    if (!enumerate)
        return Done(STATUS_SUCCESS);
    NTSTATUS status = enumerate(state, out, &written);
    // A failed enumeration reports no bytes, even if it had written some.
    return Done(status, NT_SUCCESS(status) ? written : 0);
}

DeviceAnswer GetCounters(DriverState& state, std::span<uint8_t> out) {
    if (out.size() < sizeof(flt_counters))
        return Done(STATUS_INFO_LENGTH_MISMATCH);
    flt_counters c = state.counters.Read();
    std::memcpy(out.data(), &c, sizeof c);
    return Done(STATUS_SUCCESS, sizeof c);
}

// Lengths are strict where the input is one fixed record or word, and a minimum where text or a
// list follows. An unknown code ends in STATUS_NOT_SUPPORTED.
DeviceAnswer ControlRequest(DriverState& state, uint32_t code, std::span<const uint8_t> in,
                            std::span<uint8_t> out) {
    std::string_view text;
    switch (code) {
        case IOCTL_CMD_GET_EVENTS:
            // Room for one whole record is the least accepted; how many are drained follows from
            // the size of the buffer.
            if (out.size() < kRecordSize)
                return Done(STATUS_INFO_LENGTH_MISMATCH);
            return Done(STATUS_SUCCESS, state.queue.DrainEvents(out));

        case IOCTL_CMD_CLEAR_CHAIN:
            if (in.size() != 4)
                return Done(STATUS_INFO_LENGTH_MISMATCH);
            return Done(state.chains.ClearChain(ReadU32(in)));

        case IOCTL_CMD_APPEND_RULE: {
            if (in.size() != sizeof(flt_rule))
                return Done(STATUS_INFO_LENGTH_MISMATCH);
            flt_rule rule;
            // Copied into a local rule because the input bytes carry no alignment guarantee.
            std::memcpy(&rule, in.data(), sizeof rule);
            return Done(state.chains.AppendRule(rule));
        }

        case IOCTL_CMD_APPEND_RULE6: {
            if (in.size() != sizeof(flt_rule6))
                return Done(STATUS_INFO_LENGTH_MISMATCH);
            flt_rule6 rule;
            std::memcpy(&rule, in.data(), sizeof rule);
            return Done(state.chains.AppendRule(rule));
        }

        case IOCTL_CMD_SET_CHAIN_NAME:
            if (in.size() < 5)
                return Done(STATUS_INFO_LENGTH_MISMATCH);
            // The index is checked before the text, so input that is wrong in both gets the status
            // for the index.
            if (ReadU32(in) >= kChainCount)
                return Done(STATUS_INVALID_PARAMETER_1);
            if (!TerminatedText(in, &text))
                return Done(STATUS_INVALID_PARAMETER);
            return Done(state.chains.SetChainName(ReadU32(in), text));

        case IOCTL_CMD_SET_PROCESS_NAME:
            if (in.size() < 5)
                return Done(STATUS_INFO_LENGTH_MISMATCH);
            if (!TerminatedText(in, &text))
                return Done(STATUS_INVALID_PARAMETER);
            return Done(SetProcessName(state, ReadU32(in), text));

        case IOCTL_CMD_ACTIVATE_CHAIN:
            if (in.size() != 4)
                return Done(STATUS_INFO_LENGTH_MISMATCH);
            return Done(state.chains.ActivateChain(ReadU32(in)));

        case IOCTL_CMD_SET_USERS:
            if (in.size() < 4)
                return Done(STATUS_INFO_LENGTH_MISMATCH);
            return Done(state.users.SetUsers(in));

        case IOCTL_CMD_GET_REQUEST:
            if (out.size() < sizeof(flt_request))
                return Done(STATUS_INFO_LENGTH_MISMATCH);
            return GetRequest(state, out);

        case IOCTL_CMD_SET_ANSWER: {
            if (in.size() < sizeof(flt_answer))
                return Done(STATUS_INFO_LENGTH_MISMATCH);
            flt_answer answer;
            std::memcpy(&answer, in.data(), sizeof answer);
            return SetAnswer(state, answer);
        }

        case IOCTL_CMD_GET_COUNTERS:
            return GetCounters(state, out);
    }
    return Done(STATUS_NOT_SUPPORTED);
}

// Only for processes the driver knows: the info device does not list the
// machine's programs for its clients.
DeviceAnswer GetProcessPath(DriverState& state, std::span<const uint8_t> in,
                            std::span<uint8_t> out) {
    if (in.size() != 4)
        return Done(STATUS_INVALID_PARAMETER);
    uint32_t pid = ReadU32(in);
    // Checked before the host is asked, so an unknown pid looks the same whether or not such a
    // process runs.
    if (!state.processes.HasRecord(pid))
        return Done(STATUS_INVALID_PARAMETER);
    if (!state.host)
        return Done(STATUS_NOT_SUPPORTED);
    uint32_t length = 0;
    NTSTATUS status = state.host->ReadImagePath(pid, out, &length);
    // The length counts on STATUS_SUCCESS exactly; other statuses report 0 bytes.
    return Done(status, status == STATUS_SUCCESS ? length : 0);
}

// Offers queries alone; codes that change the rules or the session end in STATUS_NOT_SUPPORTED
// here.
DeviceAnswer InfoRequest(DriverState& state, uint32_t code, std::span<const uint8_t> in,
                         std::span<uint8_t> out) {
    switch (code) {
        case IOCTL_CMD_GET_PROCESS_PATH:
            return GetProcessPath(state, in, out);
        case IOCTL_CMD_ENUM_LISTEN:
            if (out.size() < sizeof(listen_nfo))
                return Done(STATUS_INFO_LENGTH_MISMATCH);
            return Enumerate(state, state.tables.enum_listen, out);
        case IOCTL_CMD_ENUM_TCP:
            if (out.size() < sizeof(tcp_nfo))
                return Done(STATUS_INFO_LENGTH_MISMATCH);
            return Enumerate(state, state.tables.enum_tcp, out);
        case IOCTL_CMD_GET_COUNTERS:
            return GetCounters(state, out);
    }
    return Done(STATUS_NOT_SUPPORTED);
}

}  // namespace

NTSTATUS DeviceOpen(DriverState& state, DeviceKind device) {
    if (device == DeviceKind::Info)
        return STATUS_SUCCESS;
    // The exchange tests and sets in one step, so of two clients opening at once one is refused.
    if (state.control.open.exchange(true))
        return STATUS_ACCESS_DENIED;
    state.events.CreateAll();
    if (state.host)
        state.host->InstallPacketHook();
    state.control.client_state.store(kClientOpen);
    {
        kern::SpinLockGuard guard(state.control.held_lock);
        state.control.request_counter = 0xFFFFFFFEu;  // the first id is -1
    }
    // Comes last, when the events and the packet hook are already in place for the client.
    state.queue.SetClientAttached(true);
    return STATUS_SUCCESS;
}

void DeviceClose(DriverState& state, DeviceKind device) {
    // A close without a matching open does nothing, so the teardown below runs for an open session
    // alone.
    if (device == DeviceKind::Info || !state.control.open.load())
        return;
    if (state.host)
        state.host->RemovePacketHook();
    state.events.CloseAll();
    state.processes.ResetProcessChains();
    state.control.client_state.store(kClientClosed);
    state.queue.SetClientAttached(false);
    // Follows the closed state and the detached queue, so completions run with the client already
    // marked as gone.
    ReleaseHeldRequests(state);
    // Cleared last: until then a new open is refused and cannot meet a half-finished teardown.
    state.control.open.store(false);
}

DeviceAnswer DeviceControl(DriverState& state, DeviceKind device, uint32_t code,
                           std::span<const uint8_t> input, std::span<uint8_t> output) {
    return device == DeviceKind::Control ? ControlRequest(state, code, input, output)
                                         : InfoRequest(state, code, input, output);
}

}  // namespace cv::drv
