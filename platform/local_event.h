// Events inside one process (eventfd), auto- or manual-reset, that sit in the
// same wait as FIFO events. Copies are handles of one event; a named event
// can be opened by name anywhere in the process while a handle of it lives.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/wait.h"

namespace cv {

class LocalEvent final : public Waitable {
  public:
    // An unnamed event. nullopt when no descriptor is left.
    static std::optional<LocalEvent> Create(bool manual_reset, bool initially_set);
    // A named event; when one of that name exists already, a handle of it
    // (and the flags are ignored, as for an existing Windows event).
    static std::optional<LocalEvent> Create(const std::string& name, bool manual_reset,
                                            bool initially_set);
    static std::optional<LocalEvent> Open(const std::string& name);

    LocalEvent(const LocalEvent&) = default;
    LocalEvent& operator=(const LocalEvent&) = default;
    LocalEvent(LocalEvent&&) noexcept = default;
    LocalEvent& operator=(LocalEvent&&) noexcept = default;
    ~LocalEvent() override = default;

    bool Set();
    bool Reset();
    bool IsSet() const;
    bool manual_reset() const;

    int WaitFd() const override;
    WaitReady Acquire(short revents) override;

    struct State;

  private:
    explicit LocalEvent(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
};

}  // namespace cv
