/*
 * Opens a pidfd for the thread behind a trapped call and uses it to copy descriptors, while memory
 * is reached by thread id and identity is parsed from /proc. Open first looks in the listener's
 * KeptThreads, and otherwise makes a fresh descriptor that Keep may store for later calls. Two
 * process-wide states are shared by all listeners: the thread groups by inode, and the number of
 * kept descriptors.
 */
#include "driver/seccomp/listener/target_thread.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace cv::seccomp {

// Held by shared_ptr from both the kept map and each TargetThread using it, so dropping it from
// the map does not close it under a running call. tgid is atomic because one call may store it
// while another loads it.
struct TargetThread::Pidfd {
    UniqueFd fd;
    uint64_t ino = 0;
    uint64_t kept_at = 0;  // ReceiveMark() once the call that opened it was found valid
    std::atomic<pid_t> tgid{0};
};

namespace {

#ifndef PIDFD_THREAD
#define PIDFD_THREAD O_EXCL
#endif

std::string ReadStatus(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(tid));
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    // The leading newline lets StatusField match a key on the first line as it does on any other.
    // If the file can't be opened, the text holds no field.
    std::string text = "\n";
    if (!fd)
        return text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd.get(), buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    return text;
}

// The value of one "Key:\tvalue" line of a status text.
std::optional<std::string> StatusField(const std::string& text, const char* key) {
    size_t at = text.find(std::string("\n") + key + ":");
    if (at == std::string::npos)
        return std::nullopt;
    // The value keeps its leading tab: "Tgid:\t812" gives "\t812". The number parsers used on it
    // skip white space.
    at = text.find(':', at) + 1;
    size_t end = text.find('\n', at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Thread group of each thread, by its pidfd's inode: on pidfs (Linux 6.9)
// every pid has an inode number of its own that is never reused, so a
// thread's group is read from /proc once, not on every call.
class ThreadGroups {
  public:
    std::optional<pid_t> Find(uint64_t ino) {
        std::lock_guard g(lock_);
        auto it = groups_.find(ino);
        if (it == groups_.end())
            return std::nullopt;
        return it->second;
    }
    void Add(uint64_t ino, pid_t tgid) {
        std::lock_guard g(lock_);
        // Emptying the full map loses nothing lasting: a group that is missing is read from /proc
        // again.
        if (groups_.size() >= kMax)
            groups_.clear();
        groups_[ino] = tgid;
    }

  private:
    static constexpr size_t kMax = 65536;
    std::mutex lock_;
    std::unordered_map<uint64_t, pid_t> groups_;
};

ThreadGroups g_groups;
constexpr long kPidFsMagic = 0x50494446;

// Each is a descriptor of the daemon, besides those its calls need.
constexpr size_t kKeptPerListener = 64;
constexpr size_t kKeptInAll = 512;
std::atomic<size_t> g_kept_in_all{0};

}  // namespace

KeptThreads::~KeptThreads() {
    // Takes this map's entries out of the shared count, which otherwise would stay too high and
    // crowd out other listeners.
    g_kept_in_all -= kept_.size();
}

KeptThreads::Ptr KeptThreads::Find(pid_t tid, uint64_t mark) {
    std::lock_guard g(lock_);
    auto it = kept_.find(tid);
    // With kept_at 7, a call with mark 8 was received after the keeping and may reuse the
    // descriptor. A call with mark 7 may have been received before it, so it gets none and Open
    // makes a new one.
    if (it == kept_.end() || it->second->kept_at >= mark)
        return nullptr;
    return it->second;
}

void KeptThreads::Add(pid_t tid, Ptr p) {
    std::lock_guard g(lock_);
    auto it = kept_.find(tid);
    // Replacing the descriptor of a known id leaves the number of entries unchanged, so neither
    // the limits nor the shared count are touched.
    if (it != kept_.end()) {
        it->second = std::move(p);
        return;
    }
    if (kept_.size() >= kKeptPerListener || g_kept_in_all.load() >= kKeptInAll)
        DropEndedLocked();
    if (kept_.size() >= kKeptPerListener) {
        // If no ended thread made room, the entry kept longest ago goes.
        EraseLocked(std::min_element(kept_.begin(), kept_.end(), [](auto& a, auto& b) {
            return a.second->kept_at < b.second->kept_at;
        }));
    }
    // Not keeping it costs only a new open at the thread's next call; the current TargetThread
    // still holds its descriptor.
    if (g_kept_in_all.load() >= kKeptInAll)
        return;
    ++g_kept_in_all;
    kept_.emplace(tid, std::move(p));
}

void KeptThreads::Remove(pid_t tid, const TargetThread::Pidfd* p) {
    std::lock_guard g(lock_);
    auto it = kept_.find(tid);
    // The id may have been given a newer descriptor meanwhile; comparing pointers leaves that one
    // in place.
    if (it != kept_.end() && it->second.get() == p)
        EraseLocked(it);
}

// Entries leave the map through here, with lock_ held, so that the shared count falls with each
// one.
void KeptThreads::EraseLocked(std::unordered_map<pid_t, Ptr>::iterator it) {
    kept_.erase(it);
    --g_kept_in_all;
}

// A thread's descriptor turns readable once the thread has ended.
void KeptThreads::DropEndedLocked() {
    std::vector<pollfd> fds;
    std::vector<pid_t> tids;
    for (const auto& [tid, p] : kept_) {
        fds.push_back({p->fd.get(), POLLIN, 0});
        tids.push_back(tid);
    }
    // The zero timeout makes this a mere look at the descriptors, since lock_ is held meanwhile.
    if (fds.empty() || poll(fds.data(), fds.size(), 0) <= 0)
        return;
    // Erasing waits until the walk over kept_ is done, since it would invalidate the iterator in
    // use; tids[i] belongs to fds[i].
    for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents != 0)
            EraseLocked(kept_.find(tids[i]));
    }
}

TargetThread TargetThread::Open(pid_t tid, uint64_t mark, KeptThreads* kept_threads) {
    TargetThread t;
    t.tid_ = tid;
    t.kept_ = kept_threads;
    if (auto kept = kept_threads != nullptr ? kept_threads->Find(tid, mark) : nullptr) {
        t.fresh_ = false;
        t.per_thread_ = true;
        t.pidfd_ino_ = kept->ino;
        t.tgid_ = kept->tgid.load(std::memory_order_relaxed);
        t.pidfd_ = std::move(kept);
        return t;
    }
    int fd = static_cast<int>(syscall(SYS_pidfd_open, tid, PIDFD_THREAD));
    // Set before the fallback below, so a group leader's descriptor counts as not per-thread and
    // Keep passes it over: it would not show when this thread ends.
    t.per_thread_ = fd >= 0;
    if (fd < 0 && errno == EINVAL) {
        // Kernels without thread pidfds: the group leader's, which shares
        // the descriptor table in every ordinary thread.
        if (!t.LoadIdentity())
            return {};
        fd = static_cast<int>(syscall(SYS_pidfd_open, t.tgid_, 0));
    }
    if (fd < 0)
        return {};
    auto p = std::make_shared<Pidfd>();
    p->fd.reset(fd);
    // Worked out once, on the first descriptor opened, and reused for the life of the process, as
    // the kernel makes every pidfd on the same filesystem.
    static const bool pidfs = [fd] {
        struct statfs fs {};
        return fstatfs(fd, &fs) == 0 && fs.f_type == kPidFsMagic;
    }();
    struct stat st {};
    // Before pidfs all pidfds share one anonymous inode, whose number can't tell threads apart;
    // the inode then stays 0 and g_groups is not used.
    if (pidfs && fstat(fd, &st) == 0) {
        p->ino = st.st_ino;
        t.pidfd_ino_ = st.st_ino;
        if (auto tgid = g_groups.Find(st.st_ino))
            t.tgid_ = *tgid;
    }
    p->tgid.store(t.tgid_, std::memory_order_relaxed);
    t.pidfd_ = std::move(p);
    return t;
}

void TargetThread::Keep(uint64_t now) {
    if (kept_ == nullptr || !fresh_ || !per_thread_ || !pidfd_)
        return;
    // Set before Add puts the descriptor in the map, where Find compares it with the marks of
    // other calls.
    pidfd_->kept_at = now;
    kept_->Add(tid_, pidfd_);
}

void TargetThread::Forget() {
    if (kept_ != nullptr && pidfd_)
        kept_->Remove(tid_, pidfd_.get());
}

pid_t TargetThread::tgid() const {
    // Zero means not known yet. Once read, the group is passed on to g_groups and to the shared
    // descriptor, so later calls of the thread can skip /proc.
    if (tgid_ != 0)
        return tgid_;
    if (!LoadIdentity())
        return 0;
    if (pidfd_ino_ != 0)
        g_groups.Add(pidfd_ino_, tgid_);
    if (pidfd_ && per_thread_)
        pidfd_->tgid.store(tgid_, std::memory_order_relaxed);
    return tgid_;
}

bool TargetThread::LoadIdentity() const {
    // One attempt per object: a failure is remembered as well, and later questions about identity
    // fail without another read.
    if (identity_loaded_)
        return identity_ok_;
    identity_loaded_ = true;
    std::string status = ReadStatus(tid_);
    auto tgid = StatusField(status, "Tgid");
    auto uids = StatusField(status, "Uid");  // real, effective, saved, fs
    auto caps = StatusField(status, "CapEff");
    unsigned real = 0, effective = 0;
    if (!tgid || !uids || !caps || std::sscanf(uids->c_str(), "%u %u", &real, &effective) != 2)
        return false;
    tgid_ = static_cast<pid_t>(std::strtol(tgid->c_str(), nullptr, 10));
    euid_ = static_cast<uid_t>(effective);
    caps_ = std::strtoull(caps->c_str(), nullptr, 16);
    identity_ok_ = true;
    return true;
}

UniqueFd TargetThread::GetFd(int fd) const {
    if (fd < 0)
        return {};
    // Needs a valid() object, as pidfd_ is used unchecked.
    return UniqueFd(static_cast<int>(syscall(SYS_pidfd_getfd, pidfd_->fd.get(), fd, 0)));
}

bool TargetThread::Read(uint64_t addr, void* out, size_t size) const {
    if (size == 0)
        return true;
    iovec local{out, size};
    iovec remote{reinterpret_cast<void*>(addr), size};
    // A partial copy counts as failure, though out may already hold some of the bytes.
    return process_vm_readv(tid_, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

bool TargetThread::Write(uint64_t addr, const void* data, size_t size) const {
    if (size == 0)
        return true;
    iovec local{const_cast<void*>(data), size};
    iovec remote{reinterpret_cast<void*>(addr), size};
    return process_vm_writev(tid_, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

bool TargetThread::ReadVector(std::span<const iovec> target_iov, size_t cap,
                              std::vector<uint8_t>* out) const {
    out->clear();
    for (const iovec& v : target_iov) {
        // With cap 10 and iovecs of 6 and 8 bytes, this takes 6 and then 4. Empty iovecs are
        // passed over.
        size_t take = std::min(v.iov_len, cap - out->size());
        if (take == 0)
            continue;
        size_t at = out->size();
        out->resize(at + take);
        if (!Read(reinterpret_cast<uint64_t>(v.iov_base), out->data() + at, take))
            return false;
        if (out->size() == cap)
            break;
    }
    return true;
}

std::optional<size_t> TargetThread::WriteVector(std::span<const iovec> target_iov,
                                                std::span<const uint8_t> data) const {
    size_t done = 0;
    for (const iovec& v : target_iov) {
        if (done == data.size())
            break;
        // Ten bytes over three iovecs of 4 go out as 4, 4 and 2. If the iovecs are too small, the
        // returned count is less than the data; after a failure, earlier pieces stay written.
        size_t put = std::min(v.iov_len, data.size() - done);
        if (!Write(reinterpret_cast<uint64_t>(v.iov_base), data.data() + done, put)) {
            return std::nullopt;
        }
        done += put;
    }
    return done;
}

bool TargetThread::HasCapability(int cap) const {
    // The range check comes before the shift, which is undefined for 64 or more. With caps_
    // 0x3000, bits 12 and 13 are set, so cap 13 gives true and cap 14 false.
    return LoadIdentity() && cap >= 0 && cap < 64 && ((caps_ >> cap) & 1) != 0;
}

}  // namespace cv::seccomp
