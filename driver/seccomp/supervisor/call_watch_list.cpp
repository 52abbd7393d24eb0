#include "driver/seccomp/supervisor/call_watch_list.h"

namespace cv::seccomp {

void CallWatchList::Set(const void* key, Entry entry) {
    std::lock_guard g(lock_);
    for (auto& e : entries_) {
        if (e.first == key) {
            e.second = std::move(entry);
            return;
        }
    }
    entries_.emplace_back(key, std::move(entry));
}

void CallWatchList::Clear(const void* key) {
    std::lock_guard g(lock_);
    std::erase_if(entries_, [&](const auto& e) { return e.first == key; });
}

void CallWatchList::Sweep() {
    // Cancels run under the lock, so that Clear() returns only after a
    // cancel of that call has finished.
    std::lock_guard g(lock_);
    std::erase_if(entries_, [&](auto& e) {
        if (e.second.alive ? e.second.alive() : e.second.listener->Valid(e.second.id))
            return false;
        if (e.second.cancel)
            e.second.cancel();
        return true;
    });
}

}  // namespace cv::seccomp
