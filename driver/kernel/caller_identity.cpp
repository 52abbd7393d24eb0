#include "driver/kernel/caller_identity.h"

#include <utility>

namespace cv::kern {

namespace {
thread_local CallerIdentity t_caller;
}

uint32_t CurrentProcessId() {
    return t_caller.pid;
}

uint32_t CurrentThreadId() {
    return t_caller.tid;
}

std::span<const uint8_t> CurrentTokenUser() {
    return t_caller.token_user;
}

ScopedCallerIdentity::ScopedCallerIdentity(CallerIdentity identity)
    : previous_(std::exchange(t_caller, std::move(identity))) {}

ScopedCallerIdentity::~ScopedCallerIdentity() {
    t_caller = std::move(previous_);
}

}  // namespace cv::kern
