// Per-thread processor level. Code that must not block or wait (spin-lock
// holders, completions, callbacks) runs at Dispatch; waits and work that must
// be built at Passive level check it.
#pragma once

#include <cstdint>

namespace cv::kern {

enum class Irql : uint8_t { Passive = 0, Dispatch = 2 };

Irql CurrentIrql();

// Raises the calling thread to `level` (never lowers) and returns the old level.
Irql RaiseIrql(Irql level);

// Restores a level returned by RaiseIrql.
void LowerIrql(Irql old_level);

// Runs a scope at a raised level.
class ScopedIrql {
  public:
    explicit ScopedIrql(Irql level) : old_(RaiseIrql(level)) {}
    ~ScopedIrql() { LowerIrql(old_); }
    ScopedIrql(const ScopedIrql&) = delete;
    ScopedIrql& operator=(const ScopedIrql&) = delete;

  private:
    Irql old_;
};

}  // namespace cv::kern
