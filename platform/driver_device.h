// The client side of the driver's devices: a Unix stream socket per open
// handle. Open fails as the Windows open fails (device missing, refused,
// already open); a control call sends {code, output capacity, input} and
// receives {status, output}. Calls from several threads are serialised;
// Cancel (CancelIo) may come from any thread and ends the handle's calls.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/fifo_event.h"
#include "platform/unique_fd.h"

namespace cv {

enum class DeviceOpenError {
    kNone,
    kMissing,       // no such device (the driver is not running)
    kAccessDenied,  // the driver refused the open: not allowed, or the device is taken
    kFailed,        // anything else (a broken answer, no descriptors)
};

struct ControlAnswer {
    uint32_t status = 0;
    uint32_t output_length = 0;  // bytes written into the caller's output
};

class DriverDevice {
  public:
    // Opens `name` ("cv_flt_dvc", "cv_flt_dvc_nfo") in dir (default: the
    // driver object directory).
    static std::unique_ptr<DriverDevice> Open(const std::string& name, DeviceOpenError* error,
                                              const std::string& dir = {});

    DriverDevice(const DriverDevice&) = delete;
    DriverDevice& operator=(const DriverDevice&) = delete;
    ~DriverDevice();

    // One device-control request; the output capacity is output.size().
    // nullopt when the handle is closed, cancelled or the driver went away.
    std::optional<ControlAnswer> Control(uint32_t code, std::span<const uint8_t> input,
                                         std::span<uint8_t> output);
    // The same with an owned output buffer of the given capacity, cut to what came.
    struct Reply {
        uint32_t status = 0;
        std::vector<uint8_t> output;
    };
    std::optional<Reply> Control(uint32_t code, std::span<const uint8_t> input,
                                 uint32_t output_capacity);

    // Ends every call in progress and every later one.
    void Cancel();
    // The device's close request; waits for a call in progress to end.
    void Close();
    bool valid() const;

    // Opens one of the driver's events ("cv_flt_dvr_dispatcher",
    // "cv_flt_drv_requester") beside the device.
    std::optional<FifoEvent> OpenEvent(const std::string& name) const;
    const std::string& dir() const { return dir_; }

  private:
    DriverDevice(UniqueFd fd, std::string dir) : fd_(std::move(fd)), dir_(std::move(dir)) {}

    mutable std::mutex mutex_;  // one call at a time; guards fd_ against Close
    UniqueFd fd_;
    std::mutex cancel_mutex_;  // guards raw_fd_: Cancel never waits for a call
    int raw_fd_ = -1;
    std::string dir_;
};

}  // namespace cv
