/*
 * Turns socket reports from a kernel ring buffer into questions for a SocketPolicy and writes the
 * answers back to the kernel's verdict map. One thread reads the ring and queues each report with
 * a worker chosen by process; the worker serves it, or gives an undecided one to a thread of its
 * own so that a slow answer does not stop the queue. Later reports of that socket wait behind the
 * held one. Stop ends the stages in the order data flows: ring, workers, held threads, then the
 * ended processes.
 */
#include "driver/ebpf/ebpf_adapter.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <dirent.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace cv::ebpf {

namespace {

constexpr size_t kWorkers = 4;
constexpr size_t kBacklog = 1 << 16;  // reports waiting per worker before they are lost
constexpr size_t kHeldThreads = 256;  // held reports served at once; more wait in order
constexpr size_t kPaths = 1 << 16;
constexpr uint64_t kOfferBit = 1ull << 63;  // cookies of connections offered, never made
// A process that ended keeps its record this long after, for its reports
// still to be served and the session that names their log lines.
constexpr auto kEndedDelay = std::chrono::seconds(10);

// Address and port are copied without conversion, so the caller must supply both in network byte
// order, as sockaddr_in expects.
sockaddr_in Address(uint32_t addr, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = addr;
    a.sin_port = port;
    return a;
}

seccomp::SocketEvent ToSocketEvent(const cv_ebpf_event& e, seccomp::SocketOp op) {
    seccomp::SocketEvent s;
    s.op = op;
    s.pid = static_cast<pid_t>(e.tgid);
    // A report without a thread id is attributed to the process's main thread, whose id equals the
    // tgid.
    s.tid = static_cast<pid_t>(e.tid != 0 ? e.tid : e.tgid);
    s.euid = e.uid;
    s.socket = e.cookie;
    s.child = e.child;
    s.netns = e.netns;
    s.end_told = true;  // sock_release tells it
    s.protocol = static_cast<int>(e.protocol);
    s.local = Address(e.local_addr, e.local_port);
    s.remote = Address(e.remote_addr, e.remote_port);
    s.length = e.length;
    return s;
}

// The verdict map's key for the peer of a report.
cv_ebpf_key KeyOf(const cv_ebpf_event& e) {
    // Starts zeroed because the map and asking_ both compare the key's bytes, so a field left
    // unset would make equal peers differ.
    cv_ebpf_key k{};
    k.ino = e.ino;
    k.dev = e.dev;
    k.uid = e.uid;
    k.protocol = static_cast<uint8_t>(e.protocol);
    k.generation = e.generation;
    switch (e.op) {
        case CV_EBPF_RECEIVE:
            k.addr = e.remote_addr;
            k.port = e.remote_port;
            k.direction = CV_EBPF_IN;
            break;
        case CV_EBPF_OFFER:
        case CV_EBPF_INCOMING:
            k.addr = e.remote_addr;
            // A caller's own port usually changes with each connection, so the local port is used
            // instead: attempts from ports 50001 and 50002 to local port 22 share one key and one
            // verdict.
            k.port = e.local_port;
            k.direction = CV_EBPF_IN;
            break;
        default:
            k.addr = e.remote_addr;
            k.port = e.remote_port;
            k.direction = CV_EBPF_OUT;
            break;
    }
    return k;
}

}  // namespace

// The program's end of a report's request: its socket's close gives a held
// request up.
class EbpfAdapter::Watch : public seccomp::CallWatch {
  public:
    // The socket may close before the policy registers its cancel. In that case cancel runs at
    // once, outside the lock, so it may call back into this object.
    void OnGone(std::function<void()> cancel) override {
        std::unique_lock g(lock_);
        if (gone_) {
            g.unlock();
            cancel();
            return;
        }
        cancel_ = std::move(cancel);
    }
    void ClearGone() override {
        std::lock_guard g(lock_);
        cancel_ = nullptr;
    }
    void Held() override { asked_ = true; }
    // The callback is moved out under the lock and run after it, so it can call ClearGone without
    // deadlock. Route and Stop call this while they hold held_lock_, so a cancel callback must not
    // wait for that lock.
    void Gone() {
        std::function<void()> cancel;
        {
            std::lock_guard g(lock_);
            gone_ = true;
            cancel = std::move(cancel_);
        }
        if (cancel)
            cancel();
    }
    // Read by Serve after Decide has returned, to tell an answer that had to be asked for from one
    // the rules gave.
    bool asked() const { return asked_; }

  private:
    std::mutex lock_;
    std::function<void()> cancel_;
    bool gone_ = false;
    std::atomic<bool> asked_{false};
};

EbpfAdapter::EbpfAdapter(EbpfLoader& loader, seccomp::SocketPolicy& policy, Hooks hooks)
    : loader_(loader), policy_(policy), hooks_(std::move(hooks)) {}

EbpfAdapter::~EbpfAdapter() {
    Stop();
}

// Supplies paths for processes that were already running at the start.
void EbpfAdapter::FillPaths() {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return;
    while (dirent* d = ::readdir(proc)) {
        char* end = nullptr;
        unsigned long pid = std::strtoul(d->d_name, &end, 10);
        // Keeps only names that are numbers throughout: "self" stops at its first character and is
        // skipped, while "1234" is read to its end.
        if (end == d->d_name || *end != '\0')
            continue;
        char path[CV_EBPF_PATH_SIZE] = {};
        std::string link = std::string("/proc/") + d->d_name + "/exe";
        // readlink adds no terminator; the zeroed buffer and the byte held back supply it. Kernel
        // threads and processes that have just ended give no path and are skipped.
        ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
        if (n <= 0)
            continue;
        auto key = static_cast<uint32_t>(pid);
        // A process that exec'd since keeps the kernel's own entry.
        bpf_map_update_elem(loader_.paths_fd(), &key, path, BPF_NOEXIST);
    }
    ::closedir(proc);
}

bool EbpfAdapter::Start(std::string* why) {
    ring_buffer* ring =
        ring_buffer__new(loader_.events_fd(), &EbpfAdapter::OnReport, this, nullptr);
    if (ring == nullptr) {
        *why = std::string("cannot read the kernel's reports: ") + std::strerror(errno);
        return false;
    }
    Exempt(::getpid());
    FillPaths();
    stop_ = false;
    // The workers must exist before the ring thread starts, because Take divides by their number
    // to choose one.
    for (size_t i = 0; i < kWorkers; ++i) {
        auto worker = std::make_unique<Worker>();
        Worker* w = worker.get();
        worker->thread = std::thread([this, w] { RunWorker(*w); });
        workers_.push_back(std::move(worker));
    }
    ring_ = std::thread([this, ring] {
        while (!stop_.load()) {
            // Waits at most 100 ms, so a stop is noticed and due process ends are handled even
            // when no reports arrive.
            int n = ring_buffer__poll(ring, 100);
            if (n < 0 && n != -EINTR)
                break;
            EndProcesses(false);
        }
        // Takes what was still in the ring at the stop. The workers are still running then, since
        // Stop joins this thread before it ends them.
        ring_buffer__consume(ring);
        ring_buffer__free(ring);
    });
    return true;
}

void EbpfAdapter::Stop() {
    // The ring thread serves as the sign that Start succeeded, so a second call, such as the
    // destructor's after an explicit Stop, does nothing.
    if (!ring_.joinable())
        return;
    stop_ = true;
    ring_.join();
    for (auto& w : workers_) {
        {
            // Notified under the lock, so a worker cannot test stop_, find it false and then fall
            // asleep after the notification has passed.
            std::lock_guard g(w->lock);
            w->cv.notify_all();
        }
        w->thread.join();
    }
    workers_.clear();
    std::unique_lock g(held_lock_);
    // No worker is left to hold another report, so cancelling these is enough. The wait below
    // gives up the lock, which the held threads need to finish.
    for (auto& [cookie, held] : held_)
        held.watch->Gone();
    held_cv_.wait(g, [&] { return held_threads_ == 0; });
    g.unlock();
    // Comes last, so the ended hook follows the reports those processes left behind.
    EndProcesses(true);
}

// The generation is part of each verdict key, so one step leaves the earlier verdicts unmatched
// without deleting them.
void EbpfAdapter::RulesChanged() {
    loader_.SetGeneration(loader_.generation() + 1);
}

void EbpfAdapter::Exempt(pid_t pid) {
    auto key = static_cast<uint32_t>(pid);
    uint8_t one = 1;
    bpf_map_update_elem(loader_.exempt_fd(), &key, &one, BPF_ANY);
}

std::optional<std::string> EbpfAdapter::ImagePath(pid_t pid) const {
    std::lock_guard g(paths_lock_);
    auto it = paths_.find(pid);
    if (it == paths_.end())
        return std::nullopt;
    return it->second;
}

// A record too short for an event is skipped. Returning 0 keeps libbpf reading; a negative value
// would end the poll.
int EbpfAdapter::OnReport(void* context, void* data, size_t size) {
    if (size < sizeof(cv_ebpf_event))
        return 0;
    cv_ebpf_event event;
    std::memcpy(&event, data, sizeof event);
    static_cast<EbpfAdapter*>(context)->Take(event);
    return 0;
}

// Runs on the ring thread, so it only stores the path and queues. With four workers, process 4321
// goes to worker 1, as do its later reports. A full queue loses the new report, not the waiting
// ones.
void EbpfAdapter::Take(const cv_ebpf_event& event) {
    if (event.path[0] == '/') {
        std::lock_guard g(paths_lock_);
        // A full table is emptied whole, and ImagePath finds nothing for a process until its next
        // report with a path.
        if (paths_.size() >= kPaths)
            paths_.clear();
        auto [it, fresh] = paths_.try_emplace(static_cast<pid_t>(event.tgid));
        if (fresh || it->second != event.path)
            it->second.assign(event.path, strnlen(event.path, sizeof event.path));
    }
    // A process's reports are served in the order it made its calls.
    Worker& w = *workers_[event.tgid % workers_.size()];
    std::lock_guard g(w.lock);
    if (w.queue.size() >= kBacklog) {
        ++dropped_;
        return;
    }
    w.queue.push_back(event);
    w.cv.notify_one();
}

void EbpfAdapter::RunWorker(Worker& w) {
    for (;;) {
        cv_ebpf_event event;
        {
            std::unique_lock g(w.lock);
            w.cv.wait(g, [&] { return !w.queue.empty() || stop_.load(); });
            // An empty queue here means a stop, so a worker leaves only after serving everything
            // queued.
            if (w.queue.empty())
                return;
            event = w.queue.front();
            w.queue.pop_front();
        }
        Route(event);
    }
}

void EbpfAdapter::Route(const cv_ebpf_event& event) {
    // An incoming connection is filed under its child's cookie, so it waits behind reports already
    // held for that child and not behind the listening socket's.
    uint64_t socket = event.op == CV_EBPF_INCOMING ? event.child : event.cookie;
    std::shared_ptr<Watch> watch;
    {
        std::unique_lock g(held_lock_);
        auto it = held_.find(socket);
        if (it != held_.end()) {
            // The close cancels the pending question at once, yet is also queued, so the policy
            // hears of it only after the reports before it.
            if (event.op == CV_EBPF_CLOSED)
                it->second.watch->Gone();
            it->second.later.push_back(event);
            return;
        }
        bool undecided = event.verdict == CV_EBPF_UNKNOWN &&
                         (event.op == CV_EBPF_CONNECT || event.op == CV_EBPF_SEND ||
                          event.op == CV_EBPF_RECEIVE || event.op == CV_EBPF_OFFER);
        if (undecided && event.op != CV_EBPF_CONNECT) {
            // One question per datagram peer: the rest are dropped meanwhile.
            cv_ebpf_key key = KeyOf(event);
            std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(&key),
                                       reinterpret_cast<uint8_t*>(&key) + sizeof key);
            if (!asking_.insert(std::move(bytes)).second)
                return;
        }
        // The entry and the count are set under the same lock as the search above, so the socket's
        // next report finds them. With 256 threads busy the report is served below on the worker,
        // whose queue waits meanwhile.
        if (undecided && held_threads_ < kHeldThreads) {
            watch = std::make_shared<Watch>();
            held_[socket].watch = watch;
            ++held_threads_;
        }
    }
    if (watch) {
        // Event and watch are copied in because the thread outlives this call. It is detached, so
        // Stop counts on held_threads_ to know when it has ended.
        std::thread([this, event, watch] { ServeHeld(event, watch); }).detach();
        return;
    }
    Watch inline_watch;
    Serve(event, inline_watch);
    if (event.verdict == CV_EBPF_UNKNOWN && event.op != CV_EBPF_CONNECT)
        Forget(event);
}

// Called after Serve, when the verdict is already stored; forgetting the peer earlier would let
// its next packet ask the same question again.
void EbpfAdapter::Forget(const cv_ebpf_event& event) {
    cv_ebpf_key key = KeyOf(event);
    std::lock_guard g(held_lock_);
    asking_.erase(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&key),
                                       reinterpret_cast<uint8_t*>(&key) + sizeof key));
}

void EbpfAdapter::ServeHeld(cv_ebpf_event event, std::shared_ptr<Watch> watch) {
    uint64_t socket = event.op == CV_EBPF_INCOMING ? event.child : event.cookie;
    Serve(event, *watch);
    if (event.op != CV_EBPF_CONNECT)
        Forget(event);
    for (;;) {
        std::vector<cv_ebpf_event> later;
        {
            std::lock_guard g(held_lock_);
            auto it = held_.find(socket);
            // The test and the erase share one hold of the lock, so a new report either joins this
            // list in time or finds no entry and is served by its worker. None is left behind.
            if (it->second.later.empty()) {
                held_.erase(it);
                break;
            }
            later.swap(it->second.later);
        }
        for (const auto& e : later) {
            Watch inline_watch;
            Serve(e, inline_watch);
        }
    }
    // Stop may return and the adapter be destroyed once the count is 0, so nothing of it may be
    // used after this lock is released.
    std::lock_guard g(held_lock_);
    --held_threads_;
    held_cv_.notify_all();
}

// Tells the policy of a listening socket once, at its first offer or incoming connection. The bind
// report is preferred if one was stored; otherwise the current event stands in. The lock is
// dropped before Decide, which may take long.
void EbpfAdapter::EnsureListening(const cv_ebpf_event& event) {
    cv_ebpf_event bound;
    {
        std::lock_guard g(listen_lock_);
        if (!listening_.insert(event.cookie).second)
            return;
        auto it = bound_.find(event.cookie);
        bound = it != bound_.end() ? it->second : event;
    }
    Watch watch;
    bound.cookie = event.cookie;
    policy_.Decide(ToSocketEvent(bound, seccomp::SocketOp::kListen), watch);
}

void EbpfAdapter::Serve(const cv_ebpf_event& event, Watch& watch) {
    using seccomp::SocketOp;
    seccomp::SocketEvent e;
    seccomp::Verdict verdict;
    switch (event.op) {
        case CV_EBPF_CONNECT: {
            e = ToSocketEvent(event, SocketOp::kConnect);
            verdict = policy_.Decide(e, watch);
            // In the map before the program learns the answer.
            Remember(event, verdict, watch.asked());
            if (event.protocol == IPPROTO_TCP) {
                // Only a connect the kernel could not decide is waiting, so only that one is
                // released or refused. It is found by its two ends, as there is no descriptor here
                // to pass.
                if (event.verdict == CV_EBPF_UNKNOWN && hooks_.hold) {
                    seccomp::ConnectEnds ends{e.local, e.remote};
                    if (verdict.allow)
                        hooks_.hold->Release(-1, ends);
                    else
                        hooks_.hold->Refuse(-1, ends);
                }
            } else if (verdict.allow) {
                // Other protocols have no handshake to wait for, so an allowed connect counts as
                // connected at once; TCP sends a report of its own for that.
                e.op = SocketOp::kConnected;
                policy_.Report(e);
            }
            break;
        }
        case CV_EBPF_SEND:
            verdict = policy_.Decide(ToSocketEvent(event, SocketOp::kSendDatagram), watch);
            Remember(event, verdict, false);
            break;
        case CV_EBPF_RECEIVE:
            verdict = policy_.Decide(ToSocketEvent(event, SocketOp::kReceiveDatagram), watch);
            Remember(event, verdict, false);
            break;
        case CV_EBPF_BOUND:
            if (event.protocol == IPPROTO_TCP) {
                std::lock_guard g(listen_lock_);
                bound_[event.cookie] = event;
            }
            policy_.Decide(ToSocketEvent(event, SocketOp::kBind), watch);
            break;
        case CV_EBPF_OFFER: {
            // Its SYN was dropped: the driver decides an offer of a connection
            // that is never made, and the caller's next SYN finds the answer.
            EnsureListening(event);
            e = ToSocketEvent(event, SocketOp::kIncoming);
            // The top bit keeps made-up children apart from real cookies: with offers_ at 3 the
            // child is 0x8000000000000003.
            e.child = kOfferBit | ++offers_;
            verdict = policy_.Decide(e, watch);
            if (verdict.allow) {
                e.op = SocketOp::kAccepted;
                e.status = STATUS_CANCELLED;
                policy_.Report(e);
            }
            Remember(event, verdict, false);
            break;
        }
        case CV_EBPF_INCOMING:
            EnsureListening(event);
            e = ToSocketEvent(event, SocketOp::kIncoming);
            verdict = policy_.Decide(e, watch);
            if (verdict.allow) {
                e.op = SocketOp::kAccepted;
                policy_.Report(e);
            }
            break;
        case CV_EBPF_CONNECTED:
            e = ToSocketEvent(event, SocketOp::kConnected);
            policy_.Report(e);
            break;
        case CV_EBPF_CLOSED: {
            policy_.Closed(event.cookie);
            // Both entries go with the socket, so the tables do not grow with every socket ever
            // bound.
            std::lock_guard g(listen_lock_);
            bound_.erase(event.cookie);
            listening_.erase(event.cookie);
            break;
        }
        default:
            break;
    }
    ++served_;
}

// False means that nothing was queued and the ended hook will not come: no hook is set, no path is
// known for the process, or the list is full.
bool EbpfAdapter::EndLater(pid_t pid) {
    if (!hooks_.ended || !ImagePath(pid))
        return false;
    std::lock_guard g(ended_lock_);
    if (ended_.size() >= kPaths)
        return false;
    ended_.push_back({std::chrono::steady_clock::now(), pid});
    return true;
}

void EbpfAdapter::EndProcesses(bool all) {
    std::vector<pid_t> gone;
    {
        auto due = std::chrono::steady_clock::now() - kEndedDelay;
        std::lock_guard g(ended_lock_);
        // Entries are added in time order, so the first one not yet due ends the search. A process
        // that ended at second 100 is due at 110, unless all are wanted.
        while (!ended_.empty() && (all || ended_.front().first <= due)) {
            gone.push_back(ended_.front().second);
            ended_.pop_front();
        }
    }
    // Called without the lock, so the hook may use EndLater. EndLater queues nothing when the hook
    // is unset, so it can be called untested here.
    for (pid_t pid : gone)
        hooks_.ended(pid);
}

void EbpfAdapter::Remember(const cv_ebpf_event& event, const seccomp::Verdict& verdict,
                           bool asked) {
    // A connect the user answered asks again next time; the rules' own
    // decisions, and the answers for datagram peers and callers (whose
    // packets wait for the map), are the kernel's from now on.
    if (asked && event.op == CV_EBPF_CONNECT && event.protocol == IPPROTO_TCP)
        return;
    uint8_t value = verdict.allow ? CV_EBPF_ALLOW : CV_EBPF_DENY;
    // Skips an answer the kernel already gave and one from older rules. If a question was asked
    // under generation 7 and the rules moved to 8 meanwhile, its answer is not stored, and the
    // next report asks again.
    if (event.verdict == value || event.generation != loader_.generation())
        return;
    cv_ebpf_key key = KeyOf(event);
    bpf_map_update_elem(loader_.verdicts_fd(), &key, &value, BPF_ANY);
}

}  // namespace cv::ebpf
