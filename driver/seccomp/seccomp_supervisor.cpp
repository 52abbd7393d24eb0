#include "driver/seccomp/seccomp_supervisor.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <chrono>

namespace cv::seccomp {
namespace {

// Both the pause between sweeps and the busy limit, so a stuck leader is replaced after about one
// to two periods: a call begun 10 ms into a period is 40 ms old at the first sweep and loses its
// leadership at the second, at 90 ms.
constexpr auto kSweepPeriod = std::chrono::milliseconds(50);

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The leadership epoch the calling thread holds (0: none).
thread_local uint64_t t_epoch = 0;

}  // namespace

SeccompSupervisor::SeccompSupervisor(SocketPolicy& policy) : policy_(policy) {}

SeccompSupervisor::~SeccompSupervisor() {
    stopping_ = true;
    if (wake_) {
        uint64_t one = 1;
        (void)!write(wake_.get(), &one, sizeof one);
    }
    sweep_cv_.notify_all();
    {
        std::lock_guard g(lock_);
        followers_cv_.notify_all();
    }
    if (sweeper_.joinable())
        sweeper_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard g(lock_);
        workers.swap(workers_);
    }
    for (auto& t : workers)
        t.join();
}

bool SeccompSupervisor::Start() {
    wake_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_)
        return false;
    std::lock_guard g(lock_);
    workers_.emplace_back([this] { Work(); });
    sweeper_ = std::thread([this] { Sweep(); });
    return true;
}

bool SeccompSupervisor::Attach(UniqueFd listener) {
    if (!listener || !wake_)
        return false;
    auto slot = std::make_shared<Slot>();
    slot->listener = std::make_shared<NotifyListener>(std::move(listener));
    slot->listener->PreferSyncWakeUp();
    std::lock_guard g(lock_);
    if (stopping_.load())
        return false;
    slots_.push_back(std::move(slot));
    CallFollowerLocked();
    return true;
}

size_t SeccompSupervisor::ListenerCount() const {
    std::lock_guard g(lock_);
    return slots_.size();
}

void SeccompSupervisor::Drop(const SlotPtr& slot) {
    std::lock_guard g(lock_);
    std::erase(slots_, slot);  // the listener closes once no call of it is in progress
    uint64_t epoch = slot->leader.exchange(0);
    if (epoch != 0)
        led_.erase(epoch);
}

void SeccompSupervisor::CallFollowerLocked() {
    // At the cap with no follower nothing happens here; the slot is found when a worker returns to
    // Work, whose wait tests for leaderless slots before blocking.
    if (followers_ > 0) {
        followers_cv_.notify_one();
    } else if (workers_.size() < kMaxWorkers && !stopping_.load()) {
        workers_.emplace_back([this] { Work(); });
    }
}

void SeccompSupervisor::Work() {
    std::unique_lock g(lock_);
    auto leaderless = [&] {
        for (const SlotPtr& s : slots_) {
            if (s->leader.load() == 0)
                return s;
        }
        return SlotPtr{};
    };
    for (;;) {
        SlotPtr slot;
        ++followers_;
        followers_cv_.wait(g, [&] { return stopping_.load() || (slot = leaderless()) != nullptr; });
        --followers_;
        if (stopping_.load())
            return;
        uint64_t epoch = ++last_epoch_;
        slot->leader = epoch;
        slot->busy_since = 0;
        led_.emplace(epoch, slot);
        g.unlock();
        Lead(slot, epoch);
        g.lock();
    }
}

void SeccompSupervisor::ResignCurrent(void* self) {
    static_cast<SeccompSupervisor*>(self)->Resign(t_epoch);
}

void SeccompSupervisor::Resign(uint64_t epoch) {
    std::lock_guard g(lock_);
    auto it = led_.find(epoch);
    if (it != led_.end())
        ResignLocked(it->second, epoch);
}

void SeccompSupervisor::ResignLocked(const SlotPtr& slot, uint64_t epoch) {
    uint64_t expected = epoch;
    if (epoch == 0 || !slot->leader.compare_exchange_strong(expected, 0))
        return;
    slot->busy_since = 0;
    // When called from Resign, slot refers to the map entry erased here, so it must not be used
    // after this line.
    led_.erase(epoch);
    CallFollowerLocked();
}

void SeccompSupervisor::Lead(const SlotPtr& slot, uint64_t epoch) {
    t_epoch = epoch;
    NotifyListener& listener = *slot->listener;
    while (!stopping_.load() && slot->leader.load() == epoch) {
        pollfd fds[2] = {{listener.fd(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        int n = poll(fds, 2, -1);
        if (stopping_.load())
            break;
        if (n <= 0 || slot->leader.load() != epoch)
            continue;
        TrappedCall call;
        ReceiveResult r =
            (fds[0].revents & POLLIN) != 0 ? listener.Receive(&call) : ReceiveResult::kGone;
        if (r == ReceiveResult::kGone ||
            (r == ReceiveResult::kRetry && (fds[0].revents & POLLHUP))) {
            Drop(slot);
            break;
        }
        if (r != ReceiveResult::kCall)
            continue;
        slot->busy_since = NowNs();
        ++busy_;
        TrappedCallHandler(slot->listener, call, policy_, watches_, stopping_,
                           {&SeccompSupervisor::ResignCurrent, this}, hold_)
            .Run();
        --busy_;
        if (slot->leader.load() == epoch)
            slot->busy_since = 0;
    }
    t_epoch = 0;
}

void SeccompSupervisor::Sweep() {
    std::unique_lock g(lock_);
    while (!stopping_.load()) {
        sweep_cv_.wait_for(g, kSweepPeriod);
        // Leaders stuck in a call that did not say it would wait.
        const int64_t now = NowNs();
        const int64_t period = std::chrono::nanoseconds(kSweepPeriod).count();
        for (const SlotPtr& s : slots_) {
            int64_t since = s->busy_since.load();
            // ResignLocked may add workers but leaves slots_ alone, so the loop stays valid.
            if (since != 0 && now - since >= period)
                ResignLocked(s, s->leader.load());
        }
        // Released so that listeners can be added and led while the watches are checked.
        g.unlock();
        watches_.Sweep();
        g.lock();
    }
}

}  // namespace cv::seccomp
