// The handlers of the transport requests the filter sees (TDI codes 1..11)
// and what they tell the executor: pass the request down, deny it, pass it
// with a completion hook, or complete it with success.
#pragma once

#include <cstdint>

#include "common/nt_status.h"
#include "driver/decisions/decision_record.h"
#include "driver/kernel/device.h"
#include "driver/kernel/request.h"

namespace cv::drv {

struct DriverState;

enum class HandlerAction { Pass = 1, Deny = 2, Hook = 3, Complete = 4 };

struct HandlerResult {
    HandlerAction action = HandlerAction::Pass;
    NTSTATUS status = STATUS_SUCCESS;  // deny: the status, STATUS_SUCCESS for access denied
    kern::CompletionRoutine hook = nullptr;
    void* context = nullptr;
    // A TCP connect allowed by a logging rule: its record (the hook's
    // context), which may make the executor hold the request.
    DecisionRecord* connect_record = nullptr;

    static HandlerResult Pass() { return {}; }
    static HandlerResult Deny(NTSTATUS s = STATUS_SUCCESS) { return {HandlerAction::Deny, s}; }
    static HandlerResult Hook(kern::CompletionRoutine h, void* ctx = nullptr) {
        return {HandlerAction::Hook, STATUS_SUCCESS, h, ctx};
    }
};

// The driver state of a filter device.
DriverState& StateOf(const kern::Device& filter);

// Dispatch of one internal TDI request on a filter device.
HandlerResult HandleTdiRequest(kern::Device& filter, kern::Request& request);

// The connect completion: its context is the connect's DecisionRecord or nullptr.
NTSTATUS ConnectCompleted(kern::Device* filter, kern::Request& request, void* context);

// Add a send or a receive to the connection's and the global byte counters
// (and to the COUNT counters when the connection counts).
void CountSend(DriverState& state, uintptr_t key, uint32_t length);
void CountReceive(DriverState& state, uintptr_t key, uint32_t length);

}  // namespace cv::drv
