// The calls whose policy decision waits, checked for their program giving up.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "driver/seccomp/listener/notify_listener.h"

namespace cv::seccomp {

class CallWatchList {
  public:
    struct Entry {
        std::shared_ptr<NotifyListener> listener;
        uint64_t id = 0;
        std::function<void()> cancel;
        // Whether the program still waits, when not its call's validity.
        std::function<bool()> alive;
    };
    void Set(const void* key, Entry entry);
    void Clear(const void* key);
    // Runs (once) the cancel of every call that is no longer valid. A cancel
    // must not call back into the list.
    void Sweep();

  private:
    std::mutex lock_;
    std::vector<std::pair<const void*, Entry>> entries_;
};

}  // namespace cv::seccomp
