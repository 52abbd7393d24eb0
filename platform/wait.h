// One wait over several handles, like the Windows multi-object wait: the
// lowest index that fired, a time-out, or an error naming the handle that
// failed. Every handle is a descriptor that poll() can watch.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>

namespace cv {

inline constexpr int kWaitInfinite = -1;

// What a handle says once poll() reports its descriptor ready.
enum class WaitReady {
    kSignaled,  // the wait is satisfied (auto-reset handles are reset)
    kSpurious,  // another waiter took the signal first: keep waiting
    kBroken,    // the object is gone: the wait fails
};

class Waitable {
  public:
    virtual ~Waitable() = default;
    virtual int WaitFd() const = 0;
    // revents as poll() returned them for WaitFd().
    virtual WaitReady Acquire(short revents) = 0;
};

struct WaitResult {
    enum class Kind { kSignaled, kTimeout, kFailed };
    Kind kind = Kind::kFailed;
    size_t index = 0;  // kSignaled: the handle that fired; kFailed: the handle that broke

    bool signaled() const { return kind == Kind::kSignaled; }
    bool timed_out() const { return kind == Kind::kTimeout; }
    bool failed() const { return kind == Kind::kFailed; }
};

// Waits until one handle is signaled, timeout_ms passes (kWaitInfinite: no
// limit) or a handle fails. An empty list or an invalid handle fails at once.
WaitResult WaitAny(std::span<Waitable* const> handles, int timeout_ms);
inline WaitResult WaitAny(std::initializer_list<Waitable*> handles, int timeout_ms) {
    return WaitAny(std::span<Waitable* const>(handles.begin(), handles.size()), timeout_ms);
}
inline WaitResult WaitOne(Waitable& handle, int timeout_ms) {
    return WaitAny({&handle}, timeout_ms);
}

}  // namespace cv
