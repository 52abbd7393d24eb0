// The driver-event dispatcher: drains the driver's event queue, answers its
// process-name requests with image paths and writes a line of the daily
// traffic file for every allowed, denied and closed connection. States:
// draining, waiting (dispatcher event or exit event), ended. A loop that ends
// while the session still holds the device lost the driver: the session is
// then restarted on a thread of its own. Records the driver dropped (its
// kEventRecordsLost records) are told once the queue is empty again: in the
// event log and as a LOST line of the day's traffic file.
#pragma once

#include <ctime>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/driver_interface/control_device.h"
#include "core/driver_interface/dispatcher_observer.h"
#include "core/driver_interface/traffic_log.h"
#include "platform/local_event.h"

namespace cv {

class EventDispatcher {
  public:
    struct Config {
        std::shared_ptr<ControlDevice> device;
        std::function<bool()> device_valid;
        Waitable* dispatcher_event = nullptr;
        std::optional<LocalEvent> exit_event;
        std::vector<uint8_t>* buffer = nullptr;  // the session's event buffer
        // Image path of a process ("System" when it cannot be read), nullopt
        // when none can be found.
        std::function<std::optional<std::string>(int32_t pid)> process_name;
        const TrafficLog* traffic_log = nullptr;
        RouteAddressFn route_address;
        std::function<void()> restart;             // starts the restart thread
        DispatcherObservers* observers = nullptr;  // told of every record handled
    };

    explicit EventDispatcher(Config config) : config_(std::move(config)) {}

    // The thread's work.
    void Run();

    // Handles the records of one delivered batch.
    void HandleBatch(std::span<const uint8_t> batch);

  private:
    void HandleRecord(std::span<const uint8_t> record);
    void TellLost();

    Config config_;
    uint64_t lost_ = 0;           // records dropped, not told yet
    std::time_t lost_since_ = 0;  // the first of them
};

}  // namespace cv
