// Whole reads and writes on a descriptor. Each call goes on after EINTR and
// after a short count until every byte has moved, the data has ended or a
// real error has come (errno tells it). Sockets go through send and recv, and
// are written with MSG_NOSIGNAL: a peer that is gone is an error, not a signal.
// Header only: the capture helper runs with a file capability and must not
// load the platform library.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace cv {

enum class FdKind { kFile, kSocket };  // kFile: files and pipes

// Test seam: while one is alive, the system calls here of the thread that
// made it meet its faults, one a call, in order; once they are used up the
// calls run plainly. A fault either fails the call with an error, without
// running it, or runs it on at most a number of bytes (a short count). One
// thread at a time; no thread-local state, which a library that is unloaded
// would leave behind.
class IoFaults {
  public:
    struct Fault {
        int error = 0;
        size_t most = SIZE_MAX;
    };
    static Fault Interrupt() { return {EINTR}; }
    static Fault Fail(int error) { return {error}; }
    static Fault Short(size_t most) { return {0, most}; }

    explicit IoFaults(std::vector<Fault> faults)
        : faults_(std::move(faults)), outer_(active_), outer_owner_(owner_.load()) {
        active_ = this;
        owner_.store(std::this_thread::get_id());
    }
    ~IoFaults() {
        owner_.store(outer_owner_);
        active_ = outer_;
    }
    IoFaults(const IoFaults&) = delete;
    IoFaults& operator=(const IoFaults&) = delete;

    // System calls made so far, the failed ones included.
    int calls() const { return calls_; }

    // Runs call(size), or fails it, as the next fault says.
    template <class Call>
    static ssize_t Apply(size_t size, Call call) {
        if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
            IoFaults* f = active_;
            ++f->calls_;
            if (f->next_ < f->faults_.size()) {
                Fault fault = f->faults_[f->next_++];
                if (fault.error) {
                    errno = fault.error;
                    return -1;
                }
                size = std::min(size, fault.most);
            }
        }
        return call(size);
    }

  private:
    std::vector<Fault> faults_;
    size_t next_ = 0;
    int calls_ = 0;
    IoFaults* outer_;
    std::thread::id outer_owner_;
    static inline IoFaults* active_ = nullptr;  // the owner's only
    static inline std::atomic<std::thread::id> owner_{};
};

// One read, again after EINTR: the bytes read, 0 at the end, -1 on an error.
inline ssize_t ReadSome(int fd, void* buf, size_t size, FdKind kind = FdKind::kFile) {
    for (;;) {
        ssize_t n = IoFaults::Apply(size, [&](size_t most) {
            return kind == FdKind::kSocket ? ::recv(fd, buf, most, 0) : ::read(fd, buf, most);
        });
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// Up to size bytes: size, fewer when the data ended first or failed after
// some came, -1 on an error before the first byte.
inline ssize_t ReadFull(int fd, void* buf, size_t size, FdKind kind = FdKind::kFile) {
    auto* p = static_cast<uint8_t*>(buf);
    size_t got = 0;
    while (got < size) {
        ssize_t n = ReadSome(fd, p + got, size - got, kind);
        if (n < 0)
            return got > 0 ? static_cast<ssize_t>(got) : -1;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// Exactly size bytes, or false.
inline bool ReadExact(int fd, void* buf, size_t size, FdKind kind = FdKind::kFile) {
    return ReadFull(fd, buf, size, kind) == static_cast<ssize_t>(size);
}

// Every byte of the parts, in order, a gather call at a time (a single part
// through write or send); the parts are advanced past what has gone. False on
// an error; a call that moves nothing fails with EIO.
inline bool WriteAll(int fd, std::span<iovec> parts, FdKind kind = FdKind::kFile) {
    while (!parts.empty() && parts.front().iov_len == 0)
        parts = parts.subspan(1);
    while (!parts.empty()) {
        size_t size = 0;
        for (const iovec& part : parts)
            size += part.iov_len;
        ssize_t n = IoFaults::Apply(size, [&](size_t most) {
            std::vector<iovec> cut;
            std::span<iovec> send = parts;
            for (size_t left = most; most < size && left > 0; left -= cut.back().iov_len) {
                cut.push_back(parts[cut.size()]);
                cut.back().iov_len = std::min(cut.back().iov_len, left);
            }
            if (most < size)
                send = cut;
            if (send.size() <= 1) {
                void* base = send.empty() ? nullptr : send[0].iov_base;
                size_t length = send.empty() ? 0 : send[0].iov_len;
                return kind == FdKind::kSocket ? ::send(fd, base, length, MSG_NOSIGNAL)
                                               : ::write(fd, base, length);
            }
            if (kind == FdKind::kFile)
                return ::writev(fd, send.data(), static_cast<int>(send.size()));
            msghdr msg{};
            msg.msg_iov = send.data();
            msg.msg_iovlen = send.size();
            return ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        });
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        size_t left = static_cast<size_t>(n);
        while (!parts.empty() && left >= parts.front().iov_len) {
            left -= parts.front().iov_len;
            parts = parts.subspan(1);
        }
        if (!parts.empty()) {
            parts.front().iov_base = static_cast<uint8_t*>(parts.front().iov_base) + left;
            parts.front().iov_len -= left;
        }
    }
    return true;
}

inline bool WriteAll(int fd, const void* data, size_t size, FdKind kind = FdKind::kFile) {
    iovec part{const_cast<void*>(data), size};
    return WriteAll(fd, std::span<iovec>(&part, 1), kind);
}

// The rest of a descriptor's data, to its end; nullopt on an error.
inline std::optional<std::string> ReadToEnd(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ReadSome(fd, buf, sizeof buf);
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return out;
        out.append(buf, static_cast<size_t>(n));
    }
}

// Whole content of a file; nullopt when it cannot be read.
inline std::optional<std::string> ReadWholeFile(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    return ReadToEnd(fd.get());
}

// A configuration or data file that others may have replaced with something
// else: opened without blocking (a FIFO in its place neither hangs the
// reader nor is read), read only when it is a regular file of at most
// `limit` bytes. nullopt otherwise, with `why` saying why, path first; a
// missing file leaves ENOENT in errno.
inline constexpr size_t kConfigFileLimit = 16 << 20;
inline std::optional<std::string> ReadRegularFile(const std::string& path,
                                                  size_t limit = kConfigFileLimit,
                                                  std::string* why = nullptr) {
    auto fail = [&](const std::string& reason, int error) -> std::optional<std::string> {
        if (why)
            *why = path + ": " + reason;
        errno = error;
        return std::nullopt;
    };
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        return fail(std::strerror(errno), errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return fail(std::strerror(errno), errno);
    if (S_ISDIR(st.st_mode))  // fails as a read of it would
        return fail(std::strerror(EISDIR), EISDIR);
    if (!S_ISREG(st.st_mode))
        return fail("is not a regular file, refused", EINVAL);
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ReadSome(fd.get(), buf, sizeof buf);
        if (n < 0)
            return fail(std::strerror(errno), errno);
        if (n == 0)
            return out;
        if (out.size() + static_cast<size_t>(n) > limit)
            return fail("is larger than " + std::to_string(limit) + " bytes, refused", EFBIG);
        out.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace cv
