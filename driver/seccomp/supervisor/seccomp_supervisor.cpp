#include "driver/seccomp/supervisor/seccomp_supervisor.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <chrono>

#include "driver/seccomp/supervisor/route_source.h"

namespace cv::seccomp {
namespace {

constexpr auto kSweepPeriod = std::chrono::milliseconds(50);

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The leadership epoch the calling thread holds (0: none).
thread_local uint64_t t_epoch = 0;

// The journal slot of the calling worker (none: not recorded).
thread_local CallRecord t_record;

// A slot of the journal held for a thread's calls.
class JournalSlot {
  public:
    explicit JournalSlot(CallJournal* journal)
        : journal_(journal), slot_(journal ? journal->Claim() : SIZE_MAX) {}
    JournalSlot(CallJournal* journal, size_t slot) : journal_(journal), slot_(slot) {}
    ~JournalSlot() {
        if (journal_)
            journal_->Release(slot_);
    }
    JournalSlot(const JournalSlot&) = delete;
    JournalSlot& operator=(const JournalSlot&) = delete;
    CallRecord record() const { return {journal_, slot_}; }

  private:
    CallJournal* journal_;
    size_t slot_;
};

}  // namespace

SeccompSupervisor::SeccompSupervisor(SocketPolicy& policy) : policy_(policy) {
    WatchRouting();
}

SeccompSupervisor::~SeccompSupervisor() {
    BeginStop();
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

void SeccompSupervisor::BeginStop() {
    stopping_ = true;
    if (wake_) {
        uint64_t one = 1;
        (void)!write(wake_.get(), &one, sizeof one);
    }
    sweep_cv_.notify_all();
    std::lock_guard g(lock_);
    followers_cv_.notify_all();
    serving_cv_.notify_all();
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

void SeccompSupervisor::UseJournal(CallJournal* journal, Keep keep) {
    journal_ = journal;
    keep_ = std::move(keep);
}

bool SeccompSupervisor::Attach(UniqueFd listener) {
    if (!listener)
        return false;
    uint32_t id;
    {
        std::lock_guard g(lock_);
        id = ++last_listener_;
    }
    // Not kept: a restart of the daemon loses this program's calls.
    if (keep_)
        keep_(id, listener.get());
    return Add(id, std::move(listener));
}

bool SeccompSupervisor::Adopt(uint32_t id, UniqueFd listener) {
    {
        std::lock_guard g(lock_);
        last_listener_ = std::max(last_listener_, id);
    }
    return Add(id, std::move(listener));
}

bool SeccompSupervisor::Add(uint32_t id, UniqueFd listener) {
    if (!listener || !wake_)
        return false;
    auto slot = std::make_shared<Slot>();
    slot->id = id;
    slot->listener = std::make_shared<NotifyListener>(std::move(listener));
    slot->listener->PreferSyncWakeUp();
    std::lock_guard g(lock_);
    if (stopping_.load())
        return false;
    slots_.push_back(std::move(slot));
    CallFollowerLocked();
    return true;
}

void SeccompSupervisor::SetServing(bool serving) {
    std::lock_guard g(lock_);
    serving_ = serving;
    serving_cv_.notify_all();
    if (!serving)
        return;
    // A follower for every listener that came while nothing was served.
    size_t leaderless = 0;
    for (const SlotPtr& s : slots_)
        leaderless += s->leader.load() == 0;
    for (size_t f = followers_; f < leaderless && workers_.size() < kMaxWorkers; ++f)
        workers_.emplace_back([this] { Work(); });
    followers_cv_.notify_all();
}

bool SeccompSupervisor::WaitServing() {
    std::unique_lock g(lock_);
    serving_cv_.wait(g, [&] { return stopping_.load() || serving_; });
    return !stopping_.load();
}

void SeccompSupervisor::Recover(std::vector<CallJournal::Left> left) {
    std::lock_guard g(lock_);
    for (const CallJournal::Left& l : left) {
        SlotPtr slot;
        for (const SlotPtr& s : slots_) {
            if (s->id == l.listener)
                slot = s;
        }
        if (!slot) {
            journal_->Clear(l.slot);  // its programs have ended
            journal_->Release(l.slot);
            continue;
        }
        workers_.emplace_back([this, slot, l] { ServeLeft(slot, l); });
    }
}

void SeccompSupervisor::ServeLeft(const SlotPtr& slot, const CallJournal::Left& left) {
    JournalSlot record(journal_, left.slot);
    if (!WaitServing())
        return;  // still left, for the daemon after this one
    if (left.held) {
        ++busy_;
        TrappedCallHandler(slot->listener, left.call, policy_, watches_, stopping_, {}, hold_,
                           record.record())
            .ResumeHeld(left.held_connect);
        --busy_;
        if (stopping_.load())
            return;
    } else if (!slot->listener->Valid(left.call.id)) {
        // answered after all, or given up
    } else if (left.performed) {
        // Done by the last daemon, which died before it could answer.
        slot->listener->Answer(left.call.id, left.result);
    } else {
        ++busy_;
        TrappedCall call = left.call;
        call.mark = ReceiveMark();
        call.left = true;
        call.left_flags = left.file_flags;
        TrappedCallHandler handler(slot->listener, call, policy_, watches_, stopping_, {}, hold_,
                                   record.record());
        handler.SetDatagramGuard(guard_);
        handler.Run();
        --busy_;
        if (stopping_.load())
            return;
    }
    record.record().Clear();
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
    if (followers_ > 0) {
        followers_cv_.notify_one();
    } else if (workers_.size() < kMaxWorkers && !stopping_.load()) {
        workers_.emplace_back([this] { Work(); });
    }
}

void SeccompSupervisor::Work() {
    JournalSlot record(journal_);
    t_record = record.record();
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
        followers_cv_.wait(
            g, [&] { return stopping_.load() || (serving_ && (slot = leaderless()) != nullptr); });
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
        ReceiveResult r = ReceiveResult::kGone;
        if ((fds[0].revents & POLLIN) != 0) {
            r = listener.Receive(&call,
                                 t_record.ReceiveBuffer(slot->id, listener.notification_size()));
            if (r != ReceiveResult::kCall)
                t_record.Clear();
        }
        if (r == ReceiveResult::kGone ||
            (r == ReceiveResult::kRetry && (fds[0].revents & POLLHUP))) {
            Drop(slot);
            break;
        }
        if (r != ReceiveResult::kCall)
            continue;
        slot->busy_since = NowNs();
        ++busy_;
        t_record.Received(slot->id, call);
        TrappedCallHandler handler(slot->listener, call, policy_, watches_, stopping_,
                                   {&SeccompSupervisor::ResignCurrent, this}, hold_, t_record);
        handler.SetDatagramGuard(guard_);
        handler.Run();
        // A call left while stopping stays recorded for the next daemon.
        if (!stopping_.load())
            t_record.Clear();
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
            if (since != 0 && now - since >= period)
                ResignLocked(s, s->leader.load());
        }
        g.unlock();
        watches_.Sweep();
        g.lock();
    }
}

}  // namespace cv::seccomp
