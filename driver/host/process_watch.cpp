/*
 * Reports process starts and ends to the sink, from a background thread that waits on an eventfd
 * plus either the proc connector or a pidfd per known process. Observe records a pid on request,
 * and with the connector fork events add records too. A reused pid is told apart by pidfd or start
 * time, and the old process's end is reported. The mutex guards the records and the stop flag, and
 * is released before the sink is called. In pidfd mode only ends are reported, not starts.
 */
#include "driver/host/process_watch.h"

#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "driver/host/host_log.h"

namespace cv::host {

namespace {

int PidfdOpen(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// A pidfd turns readable when its process has ended.
bool PidfdExited(int fd) {
    pollfd p{fd, POLLIN, 0};
    // The zero timeout makes this a test that does not wait; a failed poll counts as still
    // running.
    return ::poll(&p, 1, 0) == 1;
}

// Opens the proc connector and subscribes; an invalid fd when not allowed.
UniqueFd OpenConnector() {
    // Non-blocking, because ReadConnector receives until EAGAIN and would otherwise hang the watch
    // thread once the queue is empty.
    UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_CONNECTOR));
    if (!fd)
        return {};
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    // This field is a bit mask; CN_IDX_PROC is 1, which as a mask selects group 1, the process
    // events.
    addr.nl_groups = CN_IDX_PROC;
    addr.nl_pid = 0;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return {};
    // A busy machine forks in bursts; a larger buffer loses fewer events
    // (root may pass the system limit, others get what it allows).
    int size = 8 << 20;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    // One request in three layers: the netlink header, the connector message and, as its payload,
    // the listen operation.
    alignas(nlmsghdr) uint8_t request[NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_cn_mcast_op))] = {};
    auto* header = reinterpret_cast<nlmsghdr*>(request);
    header->nlmsg_len = sizeof request;
    header->nlmsg_type = NLMSG_DONE;
    auto* message = static_cast<cn_msg*>(NLMSG_DATA(header));
    message->id.idx = CN_IDX_PROC;
    message->id.val = CN_VAL_PROC;
    message->len = sizeof(proc_cn_mcast_op);
    proc_cn_mcast_op op = PROC_CN_MCAST_LISTEN;
    std::memcpy(message->data, &op, sizeof op);
    if (::send(fd.get(), request, sizeof request, 0) != static_cast<ssize_t>(sizeof request)) {
        return {};
    }
    return fd;
}

// Calls fn(event) for each process event of a batch the connector sent,
// until fn returns true; true when it did.
template <typename Fn>
bool ForEachProcEvent(char* buf, ssize_t n, Fn&& fn) {
    // NLMSG_NEXT takes the aligned length of each message off n, which is how NLMSG_OK finds the
    // end of the batch.
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, static_cast<size_t>(n));
         h = NLMSG_NEXT(h, n)) {
        if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_NOOP)
            continue;
        // Too short to hold a whole event; the copy below would read past the message.
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_event)))
            continue;
        auto* msg = static_cast<cn_msg*>(NLMSG_DATA(h));
        if (msg->id.idx != CN_IDX_PROC || msg->id.val != CN_VAL_PROC)
            continue;
        proc_event ev;
        // Copied because the payload is not aligned for the struct: a 16-byte netlink header and a
        // 20-byte cn_msg put it at offset 36, while the event's 64-bit timestamp wants a multiple
        // of 8.
        std::memcpy(&ev, msg->data, sizeof ev);
        if (fn(ev))
            return true;
    }
    return false;
}

// The kernel takes a subscription from outside the initial pid namespace
// without error and then reports nothing (or pids of another namespace).
// A thread of our own must show up with our pid within a second.
bool ConnectorSeesUs(int fd) {
    pid_t tid = 0;
    // The join makes tid final before it is compared. The socket has subscribed already, so the
    // thread's event can wait in its buffer.
    std::thread([&tid] { tid = static_cast<pid_t>(::syscall(SYS_gettid)); }).join();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    alignas(nlmsghdr) char buf[8192];
    for (;;) {
        // Worked out anew in each pass, so that events of other processes cannot stretch the
        // second.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0)
            continue;  // EINTR, or events lost: keep looking until the deadline
        // A new thread is reported as a fork whose child_pid is the thread's id and whose
        // child_tgid is its process.
        bool seen = ForEachProcEvent(buf, n, [tid](const proc_event& ev) {
            return ev.what == proc_event::PROC_EVENT_FORK && ev.event_data.fork.child_pid == tid &&
                   ev.event_data.fork.child_tgid == ::getpid();
        });
        if (seen)
            return true;
    }
}

}  // namespace

ProcessWatch::~ProcessWatch() {
    Stop();
}

// Fails only when the eventfd cannot be made; an unusable connector falls back to pidfds.
bool ProcessWatch::Start(bool use_connector) {
    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_)
        return false;
    if (use_connector) {
        connector_ = OpenConnector();
        if (connector_ && !ConnectorSeesUs(connector_.get())) {
            HostLog("the proc connector reports nothing here; watching pidfds instead");
            connector_.reset();
        }
    }
    // Settled before the thread starts, which reads the mode without the lock.
    mode_ = connector_ ? Mode::kConnector : Mode::kPidfd;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void ProcessWatch::Stop() {
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        // Set before the wake. The thread checks the flag before each poll, and the eventfd stays
        // readable until read, so the stop cannot be slept through.
        stopping_ = true;
    }
    Wake();
    thread_.join();
}

void ProcessWatch::Wake() {
    uint64_t one = 1;
    ssize_t ignored = ::write(wake_.get(), &one, sizeof one);
    (void)ignored;
}

// True when the pid is on record as a running process, false when it is gone or no pidfd can be
// had for it.
bool ProcessWatch::Observe(uint32_t pid) {
    auto start = ProcessStartTime(static_cast<pid_t>(pid));
    bool ended_old = false;
    {
        std::lock_guard lock(mutex_);
        auto it = known_.find(pid);
        if (it != known_.end()) {
            // The pidfd tells exactly; the start time (in clock ticks) can
            // miss a pid reused within one tick.
            const Known& k = it->second;
            // Records made from fork events have no pidfd and go by start time: 5000 on record
            // against 5200 now is another process, and no start time now means it has ended.
            bool same = k.pidfd ? !PidfdExited(k.pidfd.get()) : start && k.start_time == *start;
            if (same)
                return true;
            known_.erase(it);
            ended_old = true;
        }
    }
    // Outside the lock, so a sink that calls back into this class does not meet a mutex held by
    // its own thread.
    if (ended_old && sink_.exited)
        sink_.exited(pid);
    if (!start)
        return false;
    // The start time is read on both sides of the open: if the pid passed to another process in
    // between, the two values differ and k is dropped with its descriptor.
    Known k{*start, UniqueFd(PidfdOpen(static_cast<pid_t>(pid)))};
    // The pidfd must belong to the process whose start time we read.
    if (!k.pidfd || ProcessStartTime(static_cast<pid_t>(pid)) != start)
        return false;
    {
        std::lock_guard lock(mutex_);
        known_.insert_or_assign(pid, std::move(k));
    }
    // The thread may be asleep on a poll set built before this record; waking it makes it add the
    // new pidfd. With the connector, ends arrive as events instead.
    if (mode_ == Mode::kPidfd)
        Wake();
    return true;
}

size_t ProcessWatch::known() const {
    std::lock_guard lock(mutex_);
    return known_.size();
}

void ProcessWatch::Exited(uint32_t pid) {
    {
        std::lock_guard lock(mutex_);
        auto it = known_.find(pid);
        if (it != known_.end()) {
            // A late exit of an earlier process of this pid: the record is
            // a newer one's already.
            if (it->second.pidfd && !PidfdExited(it->second.pidfd.get()))
                return;
            known_.erase(it);
        }
    }
    // A pid without a record is reported too; only an exit that belongs to an earlier process is
    // held back.
    if (sink_.exited)
        sink_.exited(pid);
}

void ProcessWatch::ReadConnector() {
    alignas(nlmsghdr) char buf[8192];
    for (;;) {
        ssize_t n = ::recv(connector_.get(), buf, sizeof buf, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ENOBUFS) {
                HostLog("process events were lost; known processes are checked again");
                // The pids are copied first because Observe takes the mutex itself and can erase
                // records, which would break a loop over the map.
                std::vector<uint32_t> pids;
                {
                    std::lock_guard lock(mutex_);
                    for (auto& [pid, k] : known_)
                        pids.push_back(pid);
                }
                for (uint32_t pid : pids)
                    Observe(pid);
                continue;
            }
            return;  // EAGAIN: drained
        }
        ForEachProcEvent(buf, n, [this](const proc_event& ev) {
            if (ev.what == proc_event::PROC_EVENT_FORK) {
                auto& f = ev.event_data.fork;
                if (f.child_pid != f.child_tgid)
                    return false;  // a thread
                uint32_t pid = static_cast<uint32_t>(f.child_tgid);
                auto start = ProcessStartTime(f.child_tgid);
                bool replaced = false;
                {
                    std::lock_guard lock(mutex_);
                    auto it = known_.find(pid);
                    if (it != known_.end() && it->second.pidfd &&
                        !PidfdExited(it->second.pidfd.get())) {
                        return false;  // known through Observe already
                    }
                    // An erased record belonged to an earlier process of this pid whose end was
                    // not seen. Its exit must reach the sink before the new start, or it would
                    // seem to end the new process.
                    replaced = known_.erase(pid) > 0;
                    // A child that is already gone has no start time and gets no record, but its
                    // start is still reported.
                    if (start)
                        known_.insert_or_assign(pid, Known{*start, {}});
                }
                if (replaced && sink_.exited)
                    sink_.exited(pid);
                if (sink_.created)
                    sink_.created(pid);
            } else if (ev.what == proc_event::PROC_EVENT_EXIT) {
                auto& e = ev.event_data.exit;
                // Threads raise this event too; only the one whose pid equals its tgid stands for
                // the process. Thread 705 of process 700 is passed over.
                if (e.process_pid == e.process_tgid)
                    Exited(static_cast<uint32_t>(e.process_tgid));
            }
            return false;
        });
    }
}

void ProcessWatch::Run() {
    std::vector<pollfd> fds;
    std::vector<uint32_t> pids;
    for (;;) {
        // The set is rebuilt in each pass: the eventfd, the connector if open, then the pidfds,
        // with pids listing their processes in the same order.
        fds.clear();
        pids.clear();
        fds.push_back({wake_.get(), POLLIN, 0});
        if (connector_)
            fds.push_back({connector_.get(), POLLIN, 0});
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            for (auto& [pid, k] : known_) {
                if (!k.pidfd || mode_ != Mode::kPidfd)
                    continue;
                fds.push_back({k.pidfd.get(), POLLIN, 0});
                pids.push_back(pid);
            }
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            HostLog("process watch failed: %s", std::strerror(errno));
            return;
        }
        if (fds[0].revents) {
            // Reading resets the counter, however many wakes it holds; left unread, it would make
            // every later poll return at once.
            uint64_t v;
            ssize_t ignored = ::read(wake_.get(), &v, sizeof v);
            (void)ignored;
        }
        size_t first_pidfd = 1;
        if (connector_) {
            first_pidfd = 2;
            if (fds[1].revents)
                ReadConnector();
        }
        for (size_t i = first_pidfd; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            // In pidfd mode fds[3] belongs to pids[2]. With the connector no pidfds are polled and
            // this loop has no turns.
            uint32_t pid = pids[i - first_pidfd];
            bool same = false;
            {
                // Only the process this pidfd names: a newer one may have replaced it.
                std::lock_guard lock(mutex_);
                // The lock was free during the poll, so the record is looked up again and its
                // present pidfd tested, not the polled one, which may be closed by now.
                auto it = known_.find(pid);
                if (it != known_.end() && it->second.pidfd) {
                    pollfd p{it->second.pidfd.get(), POLLIN, 0};
                    same = ::poll(&p, 1, 0) == 1;
                }
            }
            // Called after the lock is released, as Exited takes it again.
            if (same)
                Exited(pid);
        }
    }
}

}  // namespace cv::host
