// Identity of the caller a request runs for: process id, thread id and the
// token-user blob of the thread (or of its process). The host and the
// providers set it before they call into the driver, as the system would
// attach the caller's context; driver code only reads it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace cv::kern {

struct CallerIdentity {
    uint32_t pid = 0;  // 0: no process context (the system, a transport callback)
    uint32_t tid = 0;
    std::vector<uint8_t> token_user;  // 32-bit TOKEN_USER blob; empty when unknown
};

uint32_t CurrentProcessId();
uint32_t CurrentThreadId();
// The calling thread's token-user blob; empty when none was set.
std::span<const uint8_t> CurrentTokenUser();

// Sets the calling thread's identity for a scope and restores the previous one.
// Scopes on a thread end in the reverse order of their start.
class ScopedCallerIdentity {
  public:
    explicit ScopedCallerIdentity(CallerIdentity identity);
    // Without a copy: the identity must outlive the scope, unchanged.
    explicit ScopedCallerIdentity(const CallerIdentity* identity);
    ~ScopedCallerIdentity();
    ScopedCallerIdentity(const ScopedCallerIdentity&) = delete;
    ScopedCallerIdentity& operator=(const ScopedCallerIdentity&) = delete;

  private:
    CallerIdentity own_;
    const CallerIdentity* previous_;
};

}  // namespace cv::kern
