/*
 * Keeps a duplicate-free list of observer pointers under one mutex and calls them in the order
 * they were added.
 */
#include "core/driver_interface/dispatcher_observer.h"

#include <algorithm>

namespace cv {

void DispatcherObservers::Add(DispatcherObserver* observer) {
    std::lock_guard lock(mutex_);
    if (observer && std::ranges::find(observers_, observer) == observers_.end())
        observers_.push_back(observer);
}

void DispatcherObservers::Remove(DispatcherObserver* observer) {
    std::lock_guard lock(mutex_);
    std::erase(observers_, observer);
}

void DispatcherObservers::Notify(const DispatchedEvent& event) {
    // The mutex is not recursive: an observer calling Add or Remove from its callback would lock
    // it twice.
    std::lock_guard lock(mutex_);
    for (DispatcherObserver* observer : observers_)
        observer->OnDispatchedEvent(event);
}

}  // namespace cv
