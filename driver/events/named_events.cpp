/*
 * Creates, signals and closes the two host events under one lock, with a flag per event telling
 * whether it is held. Without a host nothing is created or set.
 */
#include "driver/events/named_events.h"

namespace cv::drv {

namespace {
constexpr NamedEvent kBoth[] = {NamedEvent::Dispatcher, NamedEvent::Requester};
}

void NamedEvents::CreateAll() {
    kern::SpinLockGuard guard(lock_);
    if (!host_)
        return;
    for (NamedEvent e : kBoth) {
        std::atomic<bool>& held = held_[static_cast<int>(e)];
        // An event whose creation failed stays unheld, so a later CreateAll tries it again.
        if (!held.load())
            held.store(host_->CreateNamedEvent(e));
    }
}

void NamedEvents::CloseAll() {
    kern::SpinLockGuard guard(lock_);
    for (NamedEvent e : kBoth) {
        std::atomic<bool>& held = held_[static_cast<int>(e)];
        if (held.load() && host_)
            host_->CloseNamedEvent(e);
        held.store(false);
    }
}

void NamedEvents::Set(NamedEvent event) {
    std::atomic<bool>& held = held_[static_cast<int>(event)];
    if (!held.load(std::memory_order_acquire))
        return;  // the common case costs no lock
    kern::SpinLockGuard guard(lock_);
    // Tested again because CloseAll may have run between the first test and taking the lock.
    if (held.load() && host_)
        host_->SetNamedEvent(event);
}

bool NamedEvents::held(NamedEvent event) const {
    return held_[static_cast<int>(event)].load();
}

}  // namespace cv::drv
