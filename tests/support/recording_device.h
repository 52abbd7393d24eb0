// A control device that records every call and answers from a handler, and
// the connector that hands it out with in-process stand-ins for the driver's
// events. Lets a whole driver session run without a daemon.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/driver_interface/control_device.h"
#include "platform/local_event.h"

namespace cv {

struct RecordedCall {
    int device = 0;  // which open of the control device (0 = the first); -1: info device
    uint32_t code = 0;
    std::vector<uint8_t> input;
    uint32_t out_capacity = 0;
};

class RecordingConnector : public DriverConnector {
  public:
    // Output of a successful call, or nullopt for a failed one.
    using Handler = std::function<std::optional<std::vector<uint8_t>>(const RecordedCall&)>;

    RecordingConnector();

    std::unique_ptr<ControlDevice> OpenControlDevice() override;
    std::unique_ptr<ControlDevice> OpenInfoDevice() override;
    std::unique_ptr<Waitable> OpenDriverEvent(const std::string& name) override;

    // Every call succeeds with no output unless the handler says otherwise.
    void SetHandler(Handler handler);
    void SetOpenFails(bool fails);
    void SetInfoOpenFails(bool fails);
    void SetEventMissing(const std::string& name, bool missing);

    std::vector<RecordedCall> Calls() const;
    std::vector<RecordedCall> CallsWithCode(uint32_t code) const;
    void ClearCalls();
    int opens() const;
    int cancels() const;

    // The driver setting its events.
    LocalEvent& dispatcher_event() { return dispatcher_; }
    LocalEvent& requester_event() { return requester_; }
    // Set by every cancel of a control device.
    LocalEvent& cancel_event() { return cancel_; }

  private:
    class Device;
    struct State {
        mutable std::mutex mutex;
        Handler handler;
        std::vector<RecordedCall> calls;
        int opens = 0;
        int cancels = 0;
        bool open_fails = false;
        bool info_open_fails = false;
        std::vector<std::string> missing_events;
    };
    std::shared_ptr<State> state_;
    LocalEvent dispatcher_;
    LocalEvent requester_;
    LocalEvent cancel_;
};

}  // namespace cv
