// The dispatcher's walk over a batch of drained event records: sizes, name
// tails and field values as the driver (or a broken stream) delivers them.
#include <cstddef>
#include <cstdint>

#include "core/driver_interface/event_dispatcher.h"
#include "tests/support/recording_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static cv::RecordingConnector connector;
    static std::shared_ptr<cv::ControlDevice> device = connector.OpenControlDevice();
    cv::EventDispatcher::Config c;
    c.device = device;
    c.device_valid = [] { return true; };
    c.process_name = [](int32_t pid) -> std::optional<std::string> {
        if (pid % 3 == 0)
            return std::nullopt;
        return pid % 3 == 1 ? "System" : "/usr/bin/program";
    };
    c.traffic_log = nullptr;  // formats every line, writes none
    c.route_address = [](uint32_t toward) { return toward ^ 0x01000000u; };
    cv::EventDispatcher(std::move(c)).HandleBatch({data, size});
    connector.ClearCalls();
    return 0;
}
