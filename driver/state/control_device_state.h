// The control device's state: client state, request ids, the list of held
// connection requests. The control device answers and releases the held
// requests; the permission-request code adds them.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/flt_records.h"
#include "driver/kernel/list_entry.h"
#include "driver/kernel/spin_lock.h"

namespace cv::drv {

struct DriverState;

// Client state of the control device.
inline constexpr uint32_t kClientNeverOpened = 0;
inline constexpr uint32_t kClientOpen = 16;
inline constexpr uint32_t kClientClosed = 32;

// A held connection request. The permission-request code embeds it in its
// own entry; record is the held connect's event record.
struct HeldRequest {
    kern::ListEntry link;
    uint32_t id = 0;
    flt_event* record = nullptr;
};

// Finishes a held request taken off the list (lock released): answer 2
// denies, any other value allows. Installed by the permission-request code.
using HeldRequestCompletion = void (*)(DriverState& state, HeldRequest* entry, uint32_t answer);

struct ControlDeviceState {
    ControlDeviceState() { kern::InitializeListHead(&held); }
    ControlDeviceState(const ControlDeviceState&) = delete;
    ControlDeviceState& operator=(const ControlDeviceState&) = delete;

    std::atomic<uint32_t> client_state{kClientNeverOpened};
    std::atomic<bool> open{false};  // exclusive: one handle at a time

    kern::SpinLock held_lock;  // guards held and request_counter
    kern::ListEntry held;      // HeldRequest::link, oldest first
    uint32_t request_counter = 0xFFFFFFFEu;
    HeldRequestCompletion complete_held = nullptr;

    // Under held_lock: the id of a new held request.
    uint32_t NextIdLocked() { return ++request_counter; }
};

}  // namespace cv::drv
