#include "driver/seccomp/target_thread.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace cv::seccomp {
namespace {

#ifndef PIDFD_THREAD
#define PIDFD_THREAD O_EXCL
#endif

std::string ReadStatus(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(tid));
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    // The leading newline lets StatusField find a key on the first line by the same "\nKey:"
    // search that keeps it from matching inside a line.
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
    at = text.find(':', at) + 1;
    size_t end = text.find('\n', at);
    // "\nTgid:\t1234\n" gives "\t1234"; the number parsers in LoadIdentity skip the tab.
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace

TargetThread TargetThread::Open(pid_t tid) {
    TargetThread t;
    t.tid_ = tid;
    int fd = static_cast<int>(syscall(SYS_pidfd_open, tid, PIDFD_THREAD));
    if (fd < 0 && errno == EINVAL) {
        // Kernels without thread pidfds: the group leader's, which shares
        // the descriptor table in every ordinary thread.
        if (!t.LoadIdentity())
            return {};
        fd = static_cast<int>(syscall(SYS_pidfd_open, t.tgid_, 0));
    }
    if (fd < 0)
        return {};
    t.pidfd_.reset(fd);
    return t;
}

bool TargetThread::LoadIdentity() const {
    if (identity_loaded_)
        return identity_ok_;
    // Set before the read, so that a failure is remembered too and not tried again.
    identity_loaded_ = true;
    std::string status = ReadStatus(tid_);
    auto tgid = StatusField(status, "Tgid");
    auto uids = StatusField(status, "Uid");  // real, effective, saved, fs
    auto caps = StatusField(status, "CapEff");
    unsigned real = 0, effective = 0;
    // "\t1000\t0\t0\t0" gives real 1000 and effective 0; the real uid is parsed only to get past
    // it.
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
    return UniqueFd(static_cast<int>(syscall(SYS_pidfd_getfd, pidfd_.get(), fd, 0)));
}

bool TargetThread::Read(uint64_t addr, void* out, size_t size) const {
    if (size == 0)
        return true;
    iovec local{out, size};
    iovec remote{reinterpret_cast<void*>(addr), size};
    // The kernel may copy only part of a range that runs into an unmapped page. That counts as
    // failure, though out may already hold some bytes.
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
        // With cap 10 and buffers of 6 and 8 bytes this takes 6, then 4. Clamping before the
        // resize bounds the allocation whatever lengths the program gives.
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
        // Data beyond the buffers is dropped: 10 bytes over buffers of 4 and 3 return 7. When a
        // later buffer fails, the earlier ones are already written.
        size_t put = std::min(v.iov_len, data.size() - done);
        if (!Write(reinterpret_cast<uint64_t>(v.iov_base), data.data() + done, put)) {
            return std::nullopt;
        }
        done += put;
    }
    return done;
}

bool TargetThread::HasCapability(int cap) const {
    // A mask of 0x1000 has capability 12. The range test comes before the shift, which is
    // undefined for a negative count or one of 64 and more.
    return LoadIdentity() && cap >= 0 && cap < 64 && ((caps_ >> cap) & 1) != 0;
}

}  // namespace cv::seccomp
