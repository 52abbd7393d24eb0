// Waiting for a condition another thread or process brings about. The bound
// guards against a hang and is never a measure of speed: no test may fail
// because a machine is slow, so it is generous.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace cv::test {

inline constexpr std::chrono::milliseconds kPatience{std::chrono::seconds(30)};

// Polls done() until it holds; false once `bound` has passed without it.
// The pause between polls grows from 1 ms to 20 ms.
template <typename Done>
bool WaitUntil(Done&& done, std::chrono::milliseconds bound = kPatience) {
    const auto end = std::chrono::steady_clock::now() + bound;
    auto pause = std::chrono::milliseconds(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return done();
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace cv::test
