/*
 * Keeps refusal notices in a mutex-guarded queue, numbered upward from front to back, for readers
 * who ask for those past a given number.
 */
#include "driver/seccomp/adapter/refused_sockets.h"

#include <algorithm>

namespace cv::seccomp {

void RefusedSockets::Note(pid_t pid, const std::string& image) {
    std::lock_guard g(lock_);
    if (std::any_of(kept_.begin(), kept_.end(),
                    [&](const Notice& n) { return n.pid == pid && n.image == image; })) {
        return;
    }
    kept_.push_back({++last_, pid, image});
    if (kept_.size() > kKept)
        kept_.pop_front();
}

std::string RefusedSockets::After(uint32_t after, size_t room) const {
    std::lock_guard g(lock_);
    std::string text;
    for (const Notice& n : kept_) {
        if (n.number <= after)
            continue;
        std::string line =
            std::to_string(n.number) + "\t" + std::to_string(n.pid) + "\t" + n.image + "\n";
        // Stops rather than skips: a shorter later line would raise the reader's last number past
        // this notice and lose it.
        if (text.size() + line.size() > room)
            break;
        text += line;
    }
    return text;
}

}  // namespace cv::seccomp
