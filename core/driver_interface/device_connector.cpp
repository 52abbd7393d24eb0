/*
 * Connects a driver session to the daemon by wrapping socket devices and FIFO events in the
 * interfaces the session expects. Opening the control device waits out a daemon that is still busy
 * with an earlier session, while the info device and the events get a single try. The outcome of
 * the last control open is remembered, so that a failure can be explained to the user afterwards.
 */
#include "core/driver_interface/device_connector.h"

#include <unistd.h>

#include "common/object_names.h"
#include "core/driver_interface/session_holder.h"
#include "platform/daemon_access.h"
#include "platform/driver_device.h"
#include "platform/fifo_event.h"
#include "platform/object_dirs.h"

namespace cv {

namespace {

class SocketDevice final : public ControlDevice {
  public:
    explicit SocketDevice(std::unique_ptr<DriverDevice> device) : device_(std::move(device)) {}
    ~SocketDevice() override { device_->Close(); }

    bool Control(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out,
                 uint32_t& returned) override {
        returned = 0;
        // The sign bit of the status decides: 0x40000000 passes, while 0x80000000 and above turn
        // negative and fail. A failed call leaves returned at 0.
        auto answer = device_->Control(code, in, out);
        // Success and informational statuses succeed, as DeviceIoControl does.
        if (!answer || static_cast<int32_t>(answer->status) < 0)
            return false;
        returned = answer->output_length;
        return true;
    }

    void Cancel() override { device_->Cancel(); }

  private:
    std::unique_ptr<DriverDevice> device_;
};

// Makes one attempt and drops the error code, so the caller learns only that the open failed.
std::unique_ptr<ControlDevice> OpenDevice(const char* name, const std::string& dir) {
    DeviceOpenError error = DeviceOpenError::kNone;
    auto device = DriverDevice::Open(name, &error, dir);
    if (!device)
        return nullptr;
    return std::make_unique<SocketDevice>(std::move(device));
}

}  // namespace

std::unique_ptr<ControlDevice> DeviceConnector::OpenControlDevice() {
    // The daemon serves the close of a previous handle after the handle is
    // gone (it releases held connections and removes its packet hook first),
    // so a reopen right after a close may still find the device taken.
    constexpr int kTries = 300;
    // Only an access refusal is retried. With 300 tries and 10 ms between them, the caller can be
    // blocked for about 3 seconds.
    for (int i = 0;; ++i) {
        DeviceOpenError error = DeviceOpenError::kNone;
        auto device = DriverDevice::Open(kControlDeviceName, &error, dir_);
        // A success does not reset control_refused_, so that flag means something only while
        // control_failed_ is set.
        control_failed_ = !device;
        if (device)
            return std::make_unique<SocketDevice>(std::move(device));
        control_refused_ = error == DeviceOpenError::kAccessDenied;
        if (error != DeviceOpenError::kAccessDenied || i + 1 == kTries)
            return nullptr;
        ::usleep(10000);
    }
}

std::string DeviceConnector::ControlOpenFailure() const {
    if (!control_failed_)
        return {};
    std::string dir = dir_.empty() ? DriverObjectDir() : dir_;
    // The daemon is examined now, not at the time of the open, so the text describes its present
    // state.
    DaemonAccess access = DiagnoseDaemonAccess(dir, kControlDeviceName, control_refused_);
    if (access.problem == DaemonProblem::kInUse) {
        SessionHolder holder = FindSessionHolder(dir);
        // A session whose holder is unattended gets its own text with the holder's pid; other
        // cases fall through to the general one.
        if (holder.unattended)
            return UnattendedHolderText(holder.pid);
    }
    return DaemonAccessText(access, dir);
}

std::unique_ptr<ControlDevice> DeviceConnector::OpenInfoDevice() {
    return OpenDevice(kInfoDeviceName, dir_);
}

std::unique_ptr<Waitable> DeviceConnector::OpenDriverEvent(const std::string& name) {
    auto event = FifoEvent::Open(dir_.empty() ? DriverObjectDir() : dir_, name);
    if (!event)
        return nullptr;
    return std::make_unique<FifoEvent>(std::move(*event));
}

}  // namespace cv
