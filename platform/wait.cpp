/*
 * Waits on several descriptors with poll() until a handle accepts its wakeup, one fails or time
 * runs out. WaitAny() gathers the descriptors once, then loops: poll() finds the ready ones, and
 * their Acquire() calls, made in list order, decide whether the wait ends. fds and handles are
 * paired by index.
 */
#include "platform/wait.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace cv {

namespace {

using Clock = std::chrono::steady_clock;

WaitResult Failed(size_t index) {
    return {WaitResult::Kind::kFailed, index};
}

}  // namespace

WaitResult WaitAny(std::span<Waitable* const> handles, int timeout_ms) {
    if (handles.empty())
        return Failed(0);
    std::vector<pollfd> fds(handles.size());
    for (size_t i = 0; i < handles.size(); ++i) {
        if (!handles[i] || handles[i]->WaitFd() < 0)
            return Failed(i);
        fds[i] = {handles[i]->WaitFd(), POLLIN, 0};
    }
    const bool infinite = timeout_ms < 0;
    // Fixed once, so interrupted polls and spurious wakeups do not restart the timeout.
    const auto deadline = Clock::now() + std::chrono::milliseconds(infinite ? 0 : timeout_ms);
    for (;;) {
        int wait_ms = -1;
        if (!infinite) {
            // Rounded up: 0.3 ms left polls for 1 ms, where truncation would give 0 and time out
            // early.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            wait_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        int n = ::poll(fds.data(), fds.size(), wait_ms);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Failed(0);
        }
        if (n == 0) {
            if (wait_ms == 0 || (!infinite && Clock::now() >= deadline)) {
                return {WaitResult::Kind::kTimeout, 0};
            }
            continue;
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            if (fds[i].revents & POLLNVAL)
                return Failed(i);
            switch (handles[i]->Acquire(fds[i].revents)) {
                case WaitReady::kSignaled:
                    return {WaitResult::Kind::kSignaled, i};
                case WaitReady::kBroken:
                    return Failed(i);
                case WaitReady::kSpurious:
                    break;
            }
        }
        // Reached when no ready handle ended the wait; without this check, repeated spurious
        // wakeups could outlast the deadline.
        if (!infinite && Clock::now() >= deadline)
            return {WaitResult::Kind::kTimeout, 0};
    }
}

}  // namespace cv
