/*
 * Creates, signals and closes two named events through a host, with a flag for each that tells
 * whether it is held, all under one spin lock.
 */
#include "driver/named_events.h"

namespace cv::drv {

namespace {
constexpr NamedEvent kBoth[] = {NamedEvent::Dispatcher, NamedEvent::Requester};
}

void NamedEvents::CreateAll() {
    kern::SpinLockGuard guard(lock_);
    if (!host_)
        return;
    for (NamedEvent e : kBoth) {
        bool& held = held_[static_cast<int>(e)];
        // A held event is not created twice, and one whose creation failed stays false, so a later
        // CreateAll tries it again.
        if (!held)
            held = host_->CreateNamedEvent(e);
    }
}

void NamedEvents::CloseAll() {
    kern::SpinLockGuard guard(lock_);
    for (NamedEvent e : kBoth) {
        bool& held = held_[static_cast<int>(e)];
        if (held && host_)
            host_->CloseNamedEvent(e);
        held = false;
    }
}

void NamedEvents::Set(NamedEvent event) {
    kern::SpinLockGuard guard(lock_);
    if (held_[static_cast<int>(event)] && host_)
        host_->SetNamedEvent(event);
}

bool NamedEvents::held(NamedEvent event) const {
    kern::SpinLockGuard guard(lock_);
    return held_[static_cast<int>(event)];
}

}  // namespace cv::drv
