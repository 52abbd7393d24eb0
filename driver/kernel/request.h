// The request model: every operation a socket layer sends to a transport, and
// every open, cleanup and device control, is a Request passed down a stack of
// devices with CallDriver.
//
// Provider contract (the socket layer above and the transport below):
// - The socket layer fills a Request (major function, TDI code, parameters,
//   the transport object it acts on), pushes its own completion routine if it
//   wants the outcome, and calls CallDriver on the top device of the stack.
//   A result other than STATUS_PENDING means the request has been completed;
//   STATUS_PENDING means its completion routine runs later.
// - Every layer that passes a request down may push a completion routine;
//   Complete() runs them last-pushed first. A routine that returns
//   STATUS_MORE_PROCESSING_REQUIRED stops the run: it owns the request and
//   calls Complete() again later, which resumes with the routines below it.
// - The transport completes every request exactly once, at once or later.
// - Cancel() is the socket layer giving up on a pending request. The layer
//   that holds a pending request installs a cancel routine; taking it back
//   (SetCancelRoutine(nullptr) returning non-null) means the holder still owns
//   the request and must complete it; a null result means the cancel routine
//   runs or has run and completes it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/nt_status.h"
#include "driver/kernel/tdi.h"

namespace cv::kern {

class Device;
class TransportObject;

enum MajorFunction : uint8_t {
    IRP_MJ_CREATE = 0x00,
    IRP_MJ_CLOSE = 0x02,
    IRP_MJ_READ = 0x03,
    IRP_MJ_WRITE = 0x04,
    IRP_MJ_DEVICE_CONTROL = 0x0E,
    IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0F,
    IRP_MJ_CLEANUP = 0x12,
    IRP_MJ_PNP = 0x1B,
};
inline constexpr size_t kMajorFunctionCount = 0x1C;

class Request;

// Runs when the request completes; device is the layer that pushed it.
using CompletionRoutine = NTSTATUS (*)(Device* device, Request& request, void* context);
// Runs (with the cancel lock held, which it must release) when a pending
// request is cancelled.
using CancelRoutine = void (*)(Request& request);

// The global cancel lock the cancel routines release.
void AcquireCancelLock();
void ReleaseCancelLock();

class Request {
  public:
    Request() = default;
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // What the request asks.
    uint8_t major = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    uint8_t minor = 0;                       // TDI code for internal device control
    TransportObject* file_object = nullptr;  // the object the request acts on
    TdiParameters tdi;

    // Device control: command code, input, output buffer (its size is the
    // capacity; information is the bytes written), and for the fast-send
    // query the entry point with its context.
    uint32_t ioctl_code = 0;
    std::span<const uint8_t> input;
    std::span<uint8_t> output;
    TdiFastSend fast_send = nullptr;
    void* fast_send_context = nullptr;

    // Outcome.
    NTSTATUS status = STATUS_SUCCESS;
    size_t information = 0;

    // Four words a driver that holds the request may use.
    std::array<void*, 4> driver_context{};

    void PushCompletion(CompletionRoutine routine, void* context, Device* device = nullptr);
    size_t completion_depth() const { return inline_depth_ + deeper_.size(); }

    // Sets the outcome and runs the completion routines (see the contract above).
    void Complete(NTSTATUS status, size_t information = 0);
    // True once every completion routine has run.
    bool completed() const { return completed_.load(std::memory_order_acquire); }
    // How often the request ran to its end; more than 1 is a fault.
    int completion_count() const { return completion_count_.load(); }

    void MarkPending() { pending_.store(true, std::memory_order_relaxed); }
    bool pending() const { return pending_.load(std::memory_order_relaxed); }

    // Installs (or, with nullptr, takes back) the cancel routine; returns the previous one.
    CancelRoutine SetCancelRoutine(CancelRoutine routine) {
        return cancel_routine_.exchange(routine, std::memory_order_acq_rel);
    }
    // Marks the request cancelled and calls its cancel routine, if one is
    // installed. Returns whether a routine was called.
    bool Cancel();
    bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  private:
    struct Completion {
        CompletionRoutine routine;
        void* context;
        Device* device;
    };
    // The stack of routines: the first few in place, any deeper ones on the heap.
    static constexpr size_t kInlineCompletions = 4;
    std::array<Completion, kInlineCompletions> inline_{};
    size_t inline_depth_ = 0;
    std::vector<Completion> deeper_;
    std::atomic<bool> completed_{false};
    std::atomic<int> completion_count_{0};
    std::atomic<bool> pending_{false};
    std::atomic<bool> cancelled_{false};
    std::atomic<CancelRoutine> cancel_routine_{nullptr};
};

}  // namespace cv::kern
