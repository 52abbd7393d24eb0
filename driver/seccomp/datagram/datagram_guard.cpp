/*
 * Keeps a receive filter on each recorded UDP socket, in a table keyed by socket cookie. Before
 * and Connecting attach filters on the caller's thread, while RulesChanged and a grown table only
 * wake the guard's own thread. There Run calls Refresh, which finds each socket again and either
 * gives it a newly compiled filter or forgets it. One mutex covers the table, the counters and
 * every attach, and Settle waits on those counters.
 */
#include "driver/seccomp/datagram/datagram_guard.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace cv::seccomp {
namespace {

// Floor of the pruning threshold: the 1025th entry asks for the first pruning pass and moves the
// threshold to 2050.
constexpr size_t kFirstPrune = 1024;

uint64_t CookieOf(int fd) {
    uint64_t cookie = 0;
    socklen_t len = sizeof cookie;
    return getsockopt(fd, SOL_SOCKET, SO_COOKIE, &cookie, &len) == 0 ? cookie : 0;
}

// The number may have been closed and reused since it was recorded, so the duplicate is kept only
// if its cookie still matches.
UniqueFd TakeFd(int pidfd, int fd, uint64_t cookie) {
    UniqueFd dup(static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, fd, 0)));
    if (dup && CookieOf(dup.get()) != cookie)
        dup.reset();
    return dup;
}

}  // namespace

// The thread starts in the initializer list; thread_ is declared last, so every member Run uses
// already exists.
DatagramGuard::DatagramGuard(RulesOf rules_of)
    : rules_of_(std::move(rules_of)), prune_at_(kFirstPrune), thread_([this] { Run(); }) {}

DatagramGuard::~DatagramGuard() {
    {
        // Set under the lock, so Run cannot test its condition, miss the change and then sleep
        // through the notification.
        std::lock_guard g(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

size_t DatagramGuard::size() const {
    std::lock_guard g(lock_);
    return entries_.size();
}

int DatagramGuard::Attach(int fd, const Entry& entry, const ReceiveRules& rules) {
    std::vector<sock_filter> code =
        CompileReceiveFilter(rules, entry.connected ? &entry.peer : nullptr);
    // The cast loses nothing: CompileReceiveFilter returns at most kMaxFilterLength instructions.
    sock_fprog prog{static_cast<unsigned short>(code.size()), code.data()};
    if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) == 0)
        return 0;
    // Saved before the second setsockopt can overwrite errno; the caller gets this first error if
    // the drop filter fails too.
    int err = errno;
    // More than the socket's option memory takes: nothing comes in rather
    // than everything.
    sock_filter drop{BPF_RET | BPF_K, 0, 0, 0};
    prog = {1, &drop};
    return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) == 0 ? 0 : err;
}

int DatagramGuard::Before(int fd, uint64_t cookie, pid_t tgid, int program_fd) {
    std::lock_guard g(lock_);
    auto it = entries_.find(cookie);
    if (it != entries_.end()) {
        // Where the socket is now (it may have moved, or gone to a child).
        it->second.tgid = tgid;
        // The owner stays the first process, so the rules do not change with the user of the
        // socket. CreateDatagramSocket relies on this update: it records -1 first, then the
        // installed number.
        it->second.fd = program_fd;
        return 0;
    }
    Entry e;
    e.tgid = tgid;
    e.fd = program_fd;
    e.owner = tgid;
    struct stat st {};
    if (fstat(fd, &st) == 0) {
        e.user = st.st_uid;
        e.inode = st.st_ino;
    }
    // Attached before the entry is recorded, so after a failure the next call tries again instead
    // of finding an entry without a filter.
    int err = Attach(fd, e, rules_of_(e.owner, e.user));
    if (err != 0)
        return err;
    entries_.emplace(cookie, e);
    if (entries_.size() > prune_at_) {
        prune_at_ = 2 * entries_.size();
        prune_ = true;
        wake_.notify_all();
    }
    return 0;
}

void DatagramGuard::Connecting(int fd, uint64_t cookie, const sockaddr_in* peer) {
    std::lock_guard g(lock_);
    auto it = entries_.find(cookie);
    if (it == entries_.end())
        return;
    Entry& e = it->second;
    // Same peer, or still none: the attached filter already fits, so nothing is compiled.
    if (e.connected == (peer != nullptr) &&
        (peer == nullptr ||
         (e.peer.sin_addr.s_addr == peer->sin_addr.s_addr && e.peer.sin_port == peer->sin_port))) {
        return;
    }
    e.connected = peer != nullptr;
    e.peer = peer != nullptr ? *peer : sockaddr_in{};
    Attach(fd, e, rules_of_(e.owner, e.user));
}

void DatagramGuard::RulesChanged() {
    std::lock_guard g(lock_);
    // A counter rather than a flag: a change told during a pass leaves refreshed_ behind changes_,
    // and Run makes another pass.
    ++changes_;
    wake_.notify_all();
}

void DatagramGuard::Settle() {
    std::unique_lock g(lock_);
    // Only changes counted so far are waited for; later ones do not prolong the wait.
    uint64_t want = changes_;
    settled_.wait(g, [&] { return refreshed_ >= want || stop_; });
}

UniqueFd DatagramGuard::Reopen(Entry& entry, uint64_t cookie) {
    UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, entry.tgid, 0)));
    if (!pidfd)
        return {};
    UniqueFd dup = TakeFd(pidfd.get(), entry.fd, cookie);
    if (dup || entry.inode == 0)
        return dup;
    // Moved to another number (dup2 and close): looked for by its inode.
    const std::string want = "socket:[" + std::to_string(entry.inode) + "]";
    std::error_code ec;
    for (const auto& link :
         std::filesystem::directory_iterator("/proc/" + std::to_string(entry.tgid) + "/fd", ec)) {
        // A descriptor closed during the walk gives an empty path, which matches nothing, and the
        // search goes on.
        std::error_code rc;
        if (std::filesystem::read_symlink(link.path(), rc).string() != want)
            continue;
        int number = std::atoi(link.path().filename().c_str());
        dup = TakeFd(pidfd.get(), number, cookie);
        if (dup) {
            entry.fd = number;
            return dup;
        }
    }
    return {};
}

void DatagramGuard::Refresh() {
    std::vector<std::pair<uint64_t, Entry>> entries;
    uint64_t changes;
    {
        std::lock_guard g(lock_);
        changes = changes_;
        prune_ = false;
        // Works on a copy, so that the slow search through /proc runs without the lock and does
        // not hold up trapped calls.
        entries.assign(entries_.begin(), entries_.end());
    }
    // The rules of each owner, read once per pass (a later change brings
    // another pass).
    std::map<std::pair<pid_t, uid_t>, ReceiveRules> rules;
    for (auto& [cookie, seen] : entries) {
        Entry where = seen;
        UniqueFd fd = Reopen(where, cookie);
        std::lock_guard g(lock_);
        auto it = entries_.find(cookie);
        if (it == entries_.end())
            continue;
        Entry& e = it->second;
        if (e.tgid != seen.tgid || e.fd != seen.fd)
            continue;  // used elsewhere since: the next pass finds it there
        // Gone from its last known process; a later trapped call on it would record it anew
        // through Before.
        if (!fd) {
            entries_.erase(it);
            continue;
        }
        e.fd = where.fd;
        auto key = std::make_pair(e.owner, e.user);
        auto r = rules.find(key);
        if (r == rules.end())
            r = rules.emplace(key, rules_of_(e.owner, e.user)).first;
        Attach(fd.get(), e, r->second);
    }
    std::lock_guard g(lock_);
    // Publishes the count read at the start: if changes_ went from 5 to 6 meanwhile, refreshed_
    // becomes 5 and another pass follows.
    refreshed_ = std::max(refreshed_, changes);
    // Lowers the threshold after a shrink: with 600 entries and a threshold of 4100 it becomes
    // 1200.
    if (entries_.size() * 2 < prune_at_)
        prune_at_ = std::max(kFirstPrune, 2 * entries_.size());
    settled_.notify_all();
}

void DatagramGuard::Run() {
    std::unique_lock g(lock_);
    while (!stop_) {
        wake_.wait(g, [&] { return stop_ || refreshed_ < changes_ || prune_; });
        if (stop_)
            break;
        // Refresh takes the same non-recursive mutex itself.
        g.unlock();
        Refresh();
        g.lock();
    }
    settled_.notify_all();
}

}  // namespace cv::seccomp
