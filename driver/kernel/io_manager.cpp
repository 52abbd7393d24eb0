/*
 * Keeps devices, links and stack attachments under one lock and routes requests through the
 * driver's dispatch table. A name is resolved through the links first, then matched against the
 * devices, and the upper_ pointers lead from there to the top of the stack. Create, link and
 * attach calls each consult an armed failure before they change anything. CallDriver stands apart:
 * it takes no lock and runs the routine on the calling thread.
 */
#include "driver/kernel/io_manager.h"

#include <algorithm>

#include "driver/kernel/transport_object.h"

namespace cv::kern {

NTSTATUS CallDriver(Device& device, Request& request) {
    DispatchRoutine routine = nullptr;
    if (device.driver() != nullptr && request.major < kMajorFunctionCount)
        routine = device.driver()->major_function[request.major];
    // Bound only while still null, so passing the open down the stack keeps the first device. This
    // happens before the missing-routine test, so a rejected open is bound too.
    if (request.major == IRP_MJ_CREATE && request.file_object != nullptr &&
        request.file_object->device == nullptr)
        request.file_object->device = &device;
    if (routine == nullptr) {
        request.Complete(STATUS_INVALID_DEVICE_REQUEST);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return routine(device, request);
}

IoManager::~IoManager() = default;

// The caller holds lock_. A countdown of 0 means disarmed; armed with 2, the first call goes 2 to
// 1 and passes, the second reaches 0 and fails, and later calls pass again. status is written only
// on failure.
bool IoManager::ShouldFail(IoOperation op, NTSTATUS* status) {
    Injection& in = injections_[static_cast<int>(op)];
    if (in.countdown == 0)
        return false;
    if (--in.countdown != 0)
        return false;
    *status = in.status;
    return true;
}

// Replaces a countdown still pending for the operation; nth 0 disarms it.
void IoManager::FailOperation(IoOperation op, uint32_t nth, NTSTATUS status) {
    std::lock_guard g(lock_);
    injections_[static_cast<int>(op)] = {nth, status};
}

NTSTATUS IoManager::CreateDevice(DriverObject* driver, const std::string& name, bool exclusive,
                                 Device** out) {
    std::lock_guard g(lock_);
    *out = nullptr;
    NTSTATUS injected;
    if (ShouldFail(IoOperation::CreateDevice, &injected))
        return injected;
    if (!name.empty()) {
        // Only device names are compared, so a link of the same name does not collide.
        for (const auto& d : devices_)
            if (d->name() == name)
                return STATUS_OBJECT_NAME_COLLISION;
    }
    devices_.push_back(std::make_unique<Device>(driver, name, exclusive));
    *out = devices_.back().get();
    return STATUS_SUCCESS;
}

// Destroys the object, so pointers to it die here. Neighbours in a stack are not updated, which is
// why it must be detached first.
void IoManager::DeleteDevice(Device* device) {
    if (device == nullptr)
        return;
    std::lock_guard g(lock_);
    if (!device->name().empty()) {
        for (auto it = links_.begin(); it != links_.end();)
            it = it->second == device->name() ? links_.erase(it) : std::next(it);
    }
    std::erase_if(devices_, [device](const auto& d) { return d.get() == device; });
}

NTSTATUS IoManager::CreateSymbolicLink(const std::string& link, const std::string& target) {
    std::lock_guard g(lock_);
    NTSTATUS injected;
    if (ShouldFail(IoOperation::CreateSymbolicLink, &injected))
        return injected;
    if (links_.count(link) != 0)
        return STATUS_OBJECT_NAME_COLLISION;
    // The target is not looked up, so a link may be made before its device exists.
    links_[link] = target;
    return STATUS_SUCCESS;
}

void IoManager::DeleteSymbolicLink(const std::string& link) {
    std::lock_guard g(lock_);
    links_.erase(link);
}

bool IoManager::HasSymbolicLink(const std::string& link) const {
    std::lock_guard g(lock_);
    return links_.count(link) != 0;
}

// The caller holds lock_. A link wins over a device of the same name, and only one step is
// followed: a link to another link finds nothing.
Device* IoManager::FindDeviceLocked(const std::string& name) const {
    auto it = links_.find(name);
    const std::string& target = it != links_.end() ? it->second : name;
    for (const auto& d : devices_)
        if (!d->name().empty() && d->name() == target)
            return d.get();
    return nullptr;
}

Device* IoManager::FindDevice(const std::string& name) const {
    std::lock_guard g(lock_);
    return FindDeviceLocked(name);
}

Device* IoManager::TopOfStack(const std::string& name) const {
    std::lock_guard g(lock_);
    Device* d = FindDeviceLocked(name);
    while (d != nullptr && d->upper_ != nullptr)
        d = d->upper_;
    return d;
}

NTSTATUS IoManager::AttachDeviceByName(Device* source, const std::string& target_name,
                                       Device** lower) {
    *lower = nullptr;
    std::lock_guard g(lock_);
    Device* target = FindDeviceLocked(target_name);
    NTSTATUS injected;
    // Tested before the lookup result, so an attach to an unknown name also uses up a countdown.
    if (ShouldFail(IoOperation::AttachDevice, &injected))
        return injected;
    if (target == nullptr)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    // With B already on A, attaching C to A puts C on B and returns B as lower.
    while (target->upper_ != nullptr)
        target = target->upper_;
    target->upper_ = source;
    source->lower_ = target;
    *lower = target;
    return STATUS_SUCCESS;
}

void IoManager::DetachDevice(Device* lower) {
    if (lower == nullptr)
        return;
    std::lock_guard g(lock_);
    // Cuts only this joint; devices stacked above the detached one stay attached to it.
    if (Device* up = lower->upper_) {
        up->lower_ = nullptr;
        lower->upper_ = nullptr;
    }
}

size_t IoManager::device_count() const {
    std::lock_guard g(lock_);
    return devices_.size();
}

}  // namespace cv::kern
