// The I/O manager: owns the named devices, their symbolic links and the
// attachment of devices on top of each other. Each operation can be told to
// fail, so that every failure path of a driver's start is reachable in tests.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/nt_status.h"
#include "driver/kernel/device.h"

namespace cv::kern {

inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = 0xC0000010;
inline constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = 0xC0000035;
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = 0xC0000184;

enum class IoOperation { CreateDevice, CreateSymbolicLink, AttachDevice, Count };

class IoManager {
  public:
    IoManager() = default;
    IoManager(const IoManager&) = delete;
    IoManager& operator=(const IoManager&) = delete;
    ~IoManager();

    // Creates a device; an empty name makes an unnamed one. A name in use
    // fails with STATUS_OBJECT_NAME_COLLISION.
    NTSTATUS CreateDevice(DriverObject* driver, const std::string& name, bool exclusive,
                          Device** out);
    // Deletes a device (detached beforehand) and any links to it.
    void DeleteDevice(Device* device);

    NTSTATUS CreateSymbolicLink(const std::string& link, const std::string& target);
    void DeleteSymbolicLink(const std::string& link);
    bool HasSymbolicLink(const std::string& link) const;

    // Attaches source on top of the stack of the named device; *lower is the
    // device it now sits on. Unknown name: STATUS_OBJECT_NAME_NOT_FOUND.
    NTSTATUS AttachDeviceByName(Device* source, const std::string& target_name, Device** lower);
    // Detaches whatever is attached on lower.
    void DetachDevice(Device* lower);

    // The named device (link names resolve to their target), or nullptr.
    Device* FindDevice(const std::string& name) const;
    // The top of the named device's stack: where openers' requests go.
    Device* TopOfStack(const std::string& name) const;

    // Makes the n-th (1-based, counted from now) call of the operation fail with status.
    void FailOperation(IoOperation op, uint32_t nth, NTSTATUS status);
    size_t device_count() const;

  private:
    bool ShouldFail(IoOperation op, NTSTATUS* status);
    Device* FindDeviceLocked(const std::string& name) const;

    mutable std::mutex lock_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::map<std::string, std::string> links_;
    struct Injection {
        uint32_t countdown = 0;
        NTSTATUS status = STATUS_SUCCESS;
    };
    Injection injections_[static_cast<int>(IoOperation::Count)];
};

}  // namespace cv::kern
