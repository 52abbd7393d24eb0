/*
 * Hands out devices that log each call and let a test's handler decide the outcome. The connector
 * and its devices share one State, whose mutex guards the log, the counters, the handler and the
 * failure switches. A setter therefore also affects devices already open, and the shared pointer
 * keeps State alive for a device that outlives the connector. Control records a call first and
 * asks the handler afterwards, so calls the handler fails are in the log too.
 */
#include "tests/support/recording_device.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "common/object_names.h"

namespace cv {

class RecordingConnector::Device final : public ControlDevice {
  public:
    Device(std::shared_ptr<State> state, int index, LocalEvent cancel_event)
        : state_(std::move(state)), index_(index), cancel_event_(std::move(cancel_event)) {}

    bool Control(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out,
                 uint32_t& returned) override {
        returned = 0;
        // A cancelled device stays cancelled: its later calls fail without being recorded or
        // reaching the handler.
        if (cancelled_)
            return false;
        RecordedCall call{index_, code, {in.begin(), in.end()}, static_cast<uint32_t>(out.size())};
        Handler handler;
        {
            std::lock_guard lock(state_->mutex);
            state_->calls.push_back(call);
            // Copied so that it runs after the lock is released. The mutex is not recursive, so a
            // handler that calls Calls() or SetHandler() would otherwise deadlock.
            handler = state_->handler;
        }
        if (!handler)
            return true;
        auto answer = handler(call);
        // An answer is never cut short: 8 bytes for a 4-byte buffer fail the call, with returned
        // left at 0.
        if (!answer || answer->size() > out.size())
            return false;
        if (!answer->empty())
            std::memcpy(out.data(), answer->data(), answer->size());
        returned = static_cast<uint32_t>(answer->size());
        return true;
    }

    void Cancel() override {
        cancelled_ = true;
        // The info device has index -1. Cancelling it stops its own calls but neither counts as a
        // cancel nor sets the event.
        if (index_ < 0)
            return;
        {
            std::lock_guard lock(state_->mutex);
            ++state_->cancels;
        }
        cancel_event_.Set();
    }

  private:
    std::shared_ptr<State> state_;
    int index_;
    LocalEvent cancel_event_;
    std::atomic<bool> cancelled_{false};
};

namespace {

LocalEvent MakeEvent() {
    auto ev = LocalEvent::Create(/*manual_reset=*/false, /*initially_set=*/false);
    return std::move(*ev);
}

}  // namespace

RecordingConnector::RecordingConnector()
    : state_(std::make_shared<State>()),
      dispatcher_(MakeEvent()),
      requester_(MakeEvent()),
      cancel_(MakeEvent()) {}

std::unique_ptr<ControlDevice> RecordingConnector::OpenControlDevice() {
    std::lock_guard lock(state_->mutex);
    if (state_->open_fails)
        return nullptr;
    // The index is the count before this open, so the first device gets 0 and opens() then gives
    // 1. Refused opens return earlier and use up no index.
    return std::make_unique<Device>(state_, state_->opens++, cancel_);
}

std::unique_ptr<ControlDevice> RecordingConnector::OpenInfoDevice() {
    std::lock_guard lock(state_->mutex);
    if (state_->info_open_fails)
        return nullptr;
    return std::make_unique<Device>(state_, -1, cancel_);
}

std::unique_ptr<Waitable> RecordingConnector::OpenDriverEvent(const std::string& name) {
    {
        std::lock_guard lock(state_->mutex);
        auto& m = state_->missing_events;
        if (std::find(m.begin(), m.end(), name) != m.end())
            return nullptr;
    }
    if (name == kDispatcherEventName)
        return std::make_unique<LocalEvent>(dispatcher_);
    if (name == kRequesterEventName)
        return std::make_unique<LocalEvent>(requester_);
    return nullptr;
}

void RecordingConnector::SetHandler(Handler handler) {
    std::lock_guard lock(state_->mutex);
    state_->handler = std::move(handler);
}

void RecordingConnector::SetOpenFails(bool fails) {
    std::lock_guard lock(state_->mutex);
    state_->open_fails = fails;
}

void RecordingConnector::SetInfoOpenFails(bool fails) {
    std::lock_guard lock(state_->mutex);
    state_->info_open_fails = fails;
}

void RecordingConnector::SetEventMissing(const std::string& name, bool missing) {
    std::lock_guard lock(state_->mutex);
    auto& m = state_->missing_events;
    // Removing the name first keeps it in the list at most once, however often it is set missing.
    m.erase(std::remove(m.begin(), m.end(), name), m.end());
    if (missing)
        m.push_back(name);
}

std::vector<RecordedCall> RecordingConnector::Calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

std::vector<RecordedCall> RecordingConnector::CallsWithCode(uint32_t code) const {
    std::vector<RecordedCall> out;
    // Calls() takes the lock and returns a copy, so this loop needs no lock; holding one here
    // would deadlock.
    for (auto& c : Calls()) {
        if (c.code == code)
            out.push_back(c);
    }
    return out;
}

void RecordingConnector::ClearCalls() {
    std::lock_guard lock(state_->mutex);
    state_->calls.clear();
}

int RecordingConnector::opens() const {
    std::lock_guard lock(state_->mutex);
    return state_->opens;
}

int RecordingConnector::cancels() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancels;
}

}  // namespace cv
