/*
 * Implements events inside one process on eventfd descriptors, where a counter above zero means
 * set. The handles of an event share one State, which holds the descriptor and the reset mode.
 * Named events are found through a registry of weak references under one mutex, so the registry
 * itself keeps no event alive. A waiter polls WaitFd and passes the result to Acquire, which
 * decides whether this waiter got the signal.
 */
#include "platform/local_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>

#include "platform/unique_fd.h"

namespace cv {

struct LocalEvent::State {
    UniqueFd fd;
    bool manual_reset = false;
};

namespace {

std::mutex& RegistryMutex() {
    static std::mutex m;
    return m;
}

// Callers hold RegistryMutex() for as long as they use the map.
std::map<std::string, std::weak_ptr<LocalEvent::State>>& Registry() {
    static std::map<std::string, std::weak_ptr<LocalEvent::State>> names;
    return names;
}

std::shared_ptr<LocalEvent::State> MakeState(bool manual_reset, bool initially_set) {
    int fd = ::eventfd(initially_set ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    auto s = std::make_shared<LocalEvent::State>();
    s->fd.reset(fd);
    s->manual_reset = manual_reset;
    return s;
}

// Takes the counter to zero. True if it was set.
bool Clear(int fd) {
    // Reading an eventfd returns the whole counter and zeroes it, so three sets are taken by one
    // read. At zero the non-blocking read fails with EAGAIN, which gives false.
    uint64_t v;
    for (;;) {
        if (::read(fd, &v, sizeof v) == sizeof v)
            return true;
        if (errno == EINTR)
            continue;
        return false;
    }
}

}  // namespace

std::optional<LocalEvent> LocalEvent::Create(bool manual_reset, bool initially_set) {
    auto s = MakeState(manual_reset, initially_set);
    if (!s)
        return std::nullopt;
    return LocalEvent(std::move(s));
}

std::optional<LocalEvent> LocalEvent::Create(const std::string& name, bool manual_reset,
                                             bool initially_set) {
    // Held over both lookup and insert, so two threads creating the same name get one event.
    std::lock_guard lock(RegistryMutex());
    auto& names = Registry();
    if (auto it = names.find(name); it != names.end()) {
        // When the last handle is gone, lock() gives null and a new event replaces the entry
        // below.
        if (auto s = it->second.lock())
            return LocalEvent(std::move(s));
    }
    auto s = MakeState(manual_reset, initially_set);
    if (!s)
        return std::nullopt;
    names[name] = s;
    return LocalEvent(std::move(s));
}

std::optional<LocalEvent> LocalEvent::Open(const std::string& name) {
    std::lock_guard lock(RegistryMutex());
    auto& names = Registry();
    auto it = names.find(name);
    if (it == names.end())
        return std::nullopt;
    auto s = it->second.lock();
    if (!s) {
        names.erase(it);
        return std::nullopt;
    }
    return LocalEvent(std::move(s));
}

bool LocalEvent::Set() {
    if (!state_)
        return false;
    uint64_t one = 1;
    for (;;) {
        if (::write(state_->fd.get(), &one, sizeof one) == sizeof one)
            return true;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN;  // counter at its limit: set
    }
}

bool LocalEvent::Reset() {
    if (!state_)
        return false;
    Clear(state_->fd.get());
    return true;
}

bool LocalEvent::IsSet() const {
    if (!state_)
        return false;
    pollfd p{state_->fd.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

bool LocalEvent::manual_reset() const {
    return state_ && state_->manual_reset;
}

int LocalEvent::WaitFd() const {
    return state_ ? state_->fd.get() : -1;
}

WaitReady LocalEvent::Acquire(short revents) {
    if (!state_)
        return WaitReady::kBroken;
    if (revents & (POLLERR | POLLHUP))
        return WaitReady::kBroken;
    if (!(revents & POLLIN))
        return WaitReady::kSpurious;
    // The counter is left alone, so later waits pass too until Reset.
    if (state_->manual_reset)
        return WaitReady::kSignaled;
    // One set may wake several waiters; the one whose read takes the counter gets the signal, and
    // the others see a spurious wake-up.
    return Clear(state_->fd.get()) ? WaitReady::kSignaled : WaitReady::kSpurious;
}

}  // namespace cv
