// The supervisor of programs started under the supervised filter: it takes
// their notification listeners and serves every trapped call through a
// socket policy.
//
// Each listener has one leader at a time: a worker that waits on that
// listener alone and serves the call it receives itself, so that a call
// costs no hand-over between threads and the calls of several programs are
// served at once. A call about to wait (a held connect, a name request, a
// waiting accept or receive) first hands its listener's leadership to an
// idle worker (started when there is none, up to a cap), and holds only its
// own thread. A leader busy longer than a sweep period loses the leadership
// the same way. The sweeper also checks the calls whose decision is pending
// and cancels those whose program gave up.
//
// With a journal, every call is recorded from its receipt to its answer and
// every new listener handed to the holder, so that a daemon that follows
// this one adopts the listeners and serves the calls left (Adopt, Recover).
// A supervisor that stops leaves its unanswered calls to that daemon.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "driver/seccomp/datagram/datagram_guard.h"
#include "driver/seccomp/hold/call_journal.h"
#include "driver/seccomp/hold/connect_hold.h"
#include "driver/seccomp/listener/notify_listener.h"
#include "driver/seccomp/supervisor/socket_policy.h"
#include "driver/seccomp/supervisor/trapped_call.h"
#include "platform/unique_fd.h"

namespace cv::seccomp {

class SeccompSupervisor {
  public:
    static constexpr size_t kMaxWorkers = 1024;

    explicit SeccompSupervisor(SocketPolicy& policy);
    ~SeccompSupervisor();  // stops the workers; pending calls then fail with ENOSYS
    SeccompSupervisor(const SeccompSupervisor&) = delete;
    SeccompSupervisor& operator=(const SeccompSupervisor&) = delete;

    // Before Start: the journal of calls, and where new listeners are kept
    // (keep(id, listener)) for a daemon that follows.
    using Keep = std::function<bool(uint32_t id, int listener)>;
    void UseJournal(CallJournal* journal, Keep keep);
    bool Start();
    // Takes a listener; its programs are served from now on.
    bool Attach(UniqueFd listener);
    // Takes a listener a previous daemon attached, under the holder's id.
    bool Adopt(uint32_t id, UniqueFd listener);
    // Serves the calls a previous daemon left unanswered (once serving).
    void Recover(std::vector<CallJournal::Left> left);
    // While not serving, calls wait in the kernel (and left calls here).
    void SetServing(bool serving);
    // Calls in progress from now on are left unanswered (for the next daemon).
    void BeginStop();
    // Listeners still in use (some program of theirs lives).
    size_t ListenerCount() const;
    size_t CallsInProgress() const { return busy_.load(); }
    // What keeps the handshakes of held connects (none: a held connect
    // waits in its call); set before Start.
    void SetConnectHold(ConnectHold* hold) { hold_ = hold; }
    // What keeps datagrams the rules deny off UDP sockets (none: only the
    // trapped receives check them); set before Start.
    void SetDatagramGuard(DatagramGuard* guard) { guard_ = guard; }

  private:
    // A listener and its leadership: the epoch of its leader (0: none) and
    // when that leader began its current call (0: idle).
    struct Slot {
        uint32_t id = 0;  // the holder's name of the listener
        std::shared_ptr<NotifyListener> listener;
        std::atomic<uint64_t> leader{0};
        std::atomic<int64_t> busy_since{0};
    };
    using SlotPtr = std::shared_ptr<Slot>;

    void Work();
    // Serves the slot's calls while this thread leads it.
    void Lead(const SlotPtr& slot, uint64_t epoch);
    // Gives up the leadership of epoch (if still held) to another worker.
    void Resign(uint64_t epoch);
    void ResignLocked(const SlotPtr& slot, uint64_t epoch);
    static void ResignCurrent(void* self);
    // Wakes a follower to lead a slot without leader, or starts one.
    void CallFollowerLocked();
    void Sweep();
    void Drop(const SlotPtr& slot);
    bool Add(uint32_t id, UniqueFd listener);
    void ServeLeft(const SlotPtr& slot, const CallJournal::Left& left);
    // Waits until serving; false when stopping.
    bool WaitServing();

    SocketPolicy& policy_;
    ConnectHold* hold_ = nullptr;
    DatagramGuard* guard_ = nullptr;
    UniqueFd wake_;  // eventfd: stop
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> busy_{0};
    CallWatchList watches_;
    CallJournal* journal_ = nullptr;
    Keep keep_;

    mutable std::mutex lock_;
    uint64_t last_epoch_ = 0;     // under lock_
    uint32_t last_listener_ = 0;  // under lock_
    bool serving_ = true;         // under lock_
    std::condition_variable serving_cv_;
    std::vector<SlotPtr> slots_;                 // under lock_
    std::unordered_map<uint64_t, SlotPtr> led_;  // leader epoch -> its slot, under lock_
    size_t followers_ = 0;
    std::condition_variable followers_cv_;
    std::condition_variable sweep_cv_;
    std::vector<std::thread> workers_;
    std::thread sweeper_;
};

}  // namespace cv::seccomp
