/*
 * Keeps one identity pointer per thread, which the getters read and the scopes swap and put back.
 */
#include "driver/kernel/caller_identity.h"

#include <utility>

namespace cv::kern {

namespace {
const CallerIdentity kNoCaller{};
// Starts at an empty identity, so the getters can dereference it outside any scope.
thread_local const CallerIdentity* t_caller = &kNoCaller;
}  // namespace

uint32_t CurrentProcessId() {
    return t_caller->pid;
}

uint32_t CurrentThreadId() {
    return t_caller->tid;
}

// Views the current identity's own bytes; don't keep it past the scope.
std::span<const uint8_t> CurrentTokenUser() {
    return t_caller->token_user;
}

ScopedCallerIdentity::ScopedCallerIdentity(CallerIdentity identity)
    : own_(std::move(identity)), previous_(std::exchange(t_caller, &own_)) {}

ScopedCallerIdentity::ScopedCallerIdentity(const CallerIdentity* identity)
    : previous_(std::exchange(t_caller, identity)) {}

ScopedCallerIdentity::~ScopedCallerIdentity() {
    t_caller = previous_;
}

}  // namespace cv::kern
