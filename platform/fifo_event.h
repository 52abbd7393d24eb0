// Named auto-reset events between processes: FIFOs in an object directory.
// The creator holds the FIFO open for the event's life; removing it (or the
// creator's end) wakes every waiter with an error. Set writes one byte
// without blocking (a full FIFO is already set); a wait drains the FIFO.
#pragma once

#include <optional>
#include <string>

#include "platform/unique_fd.h"
#include "platform/wait.h"

namespace cv {

class FifoEvent final : public Waitable {
  public:
    // Creates the event `name` in dir, not set. A leftover FIFO of that name
    // (a creator that died) is replaced. Mode 0660.
    static std::optional<FifoEvent> Create(const std::string& dir, const std::string& name);
    // Opens an existing event to wait on and set; nullopt when it is missing
    // or is not a FIFO.
    static std::optional<FifoEvent> Open(const std::string& dir, const std::string& name);

    FifoEvent(FifoEvent&&) noexcept = default;
    FifoEvent& operator=(FifoEvent&& o) noexcept;
    ~FifoEvent() override;  // the creator removes the event

    // False when the event is gone (no creator holds it any more).
    bool Set();
    // Drops a pending signal.
    void Reset();
    // Creator: unlinks the FIFO and closes it, so waiters fail. Openers only
    // close their handle.
    void Remove();

    bool created() const { return creator_; }
    const std::string& path() const { return path_; }

    int WaitFd() const override { return fd_.get(); }
    WaitReady Acquire(short revents) override;

  private:
    FifoEvent(UniqueFd fd, std::string path, bool creator)
        : fd_(std::move(fd)), path_(std::move(path)), creator_(creator) {}

    UniqueFd fd_;
    std::string path_;
    bool creator_ = false;
};

}  // namespace cv
