#include "driver/host/host_services.h"

#include "common/object_names.h"
#include "driver/host/host_log.h"

namespace cv::host {

const char* NamedEventName(drv::NamedEvent event) {
    return event == drv::NamedEvent::Dispatcher ? kDispatcherEventName : kRequesterEventName;
}

bool HostServices::CreateNamedEvent(drv::NamedEvent event) {
    auto& ev = slot(event);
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

}  // namespace cv::host
