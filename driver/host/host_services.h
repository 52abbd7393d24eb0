// What the daemon gives the driver: its two named events as FIFOs in the
// driver object directory, and the packet hook (none when unprivileged).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "driver/driver_host.h"
#include "driver/host/packet_hook.h"
#include "platform/fifo_event.h"

namespace cv::host {

class HostServices final : public drv::DriverHost {
  public:
    // The path a provider saw for a process, asked when /proc no longer has it.
    using ImagePathOf = std::function<std::optional<std::string>(uint32_t pid)>;

    HostServices(std::string dir, PacketHook* hook, ImagePathOf image_path = {})
        : dir_(std::move(dir)), hook_(hook), image_path_(std::move(image_path)) {}

    bool CreateNamedEvent(drv::NamedEvent event) override;
    void SetNamedEvent(drv::NamedEvent event) override;
    void CloseNamedEvent(drv::NamedEvent event) override;
    void InstallPacketHook() override;
    void RemovePacketHook() override;
    NTSTATUS ReadImagePath(uint32_t pid, std::span<uint8_t> out, uint32_t* length) override;

  private:
    std::optional<FifoEvent>& slot(drv::NamedEvent e) { return events_[static_cast<int>(e)]; }

    std::string dir_;
    PacketHook* hook_;
    ImagePathOf image_path_;
    // The driver serialises every call on these (its named-event lock).
    std::optional<FifoEvent> events_[2];
};

const char* NamedEventName(drv::NamedEvent event);

}  // namespace cv::host
