#include "driver/host/host_services.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "common/object_names.h"
#include "driver/host/host_log.h"

namespace cv::host {

const char* NamedEventName(drv::NamedEvent event) {
    return event == drv::NamedEvent::Dispatcher ? kDispatcherEventName : kRequesterEventName;
}

bool HostServices::CreateNamedEvent(drv::NamedEvent event) {
    auto& ev = slot(event);
    // A failed creation leaves the slot empty, so SetNamedEvent then does nothing.
    ev = FifoEvent::Create(dir_, NamedEventName(event));
    if (!ev)
        HostLog("cannot create the event %s in %s", NamedEventName(event), dir_.c_str());
    return ev.has_value();
}

void HostServices::SetNamedEvent(drv::NamedEvent event) {
    if (auto& ev = slot(event))
        ev->Set();
}

void HostServices::CloseNamedEvent(drv::NamedEvent event) {
    slot(event).reset();
}

void HostServices::InstallPacketHook() {
    if (hook_)
        hook_->Install();
}

void HostServices::RemovePacketHook() {
    if (hook_)
        hook_->Remove();
}

NTSTATUS HostServices::ReadImagePath(uint32_t pid, std::span<uint8_t> out, uint32_t* length) {
    if (pid == 0 || out.empty())
        return STATUS_INVALID_PARAMETER;
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t n = ::readlink(link.c_str(), reinterpret_cast<char*>(out.data()), out.size());
    if (n < 0 && errno == ENOENT && image_path_) {
        if (auto path = image_path_(pid)) {
            n = static_cast<ssize_t>(std::min(path->size(), out.size()));
            std::memcpy(out.data(), path->data(), static_cast<size_t>(n));
        }
    }
    if (n < 0)
        return errno == EACCES || errno == EPERM ? STATUS_ACCESS_DENIED : STATUS_INVALID_PARAMETER;
    if (n == 0)
        return STATUS_INVALID_PARAMETER;
    if (static_cast<size_t>(n) >= out.size())
        return STATUS_BUFFER_TOO_SMALL;
    out[static_cast<size_t>(n)] = 0;
    *length = static_cast<uint32_t>(n) + 1;
    return STATUS_SUCCESS;
}

}  // namespace cv::host
