#include "platform/fifo_event.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/object_dirs.h"

namespace cv {

namespace {

bool ValidName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

// Reads everything pending. True if at least one byte was there; eof set when
// no writer is left and nothing is pending.
bool Drain(int fd, bool* eof) {
    char buf[64];
    bool any = false;
    *eof = false;
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n == 0) {
            *eof = !any;
            return any;
        }
        if (errno == EINTR)
            continue;
        return any;
    }
}

bool IsFifo(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace

std::optional<FifoEvent> FifoEvent::Create(const std::string& dir, const std::string& name) {
    if (!ValidName(name) || !EnsureDirectory(dir))
        return std::nullopt;
    std::string path = JoinPath(dir, name);
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISFIFO(st.st_mode))
            return std::nullopt;
        ::unlink(path.c_str());
    }
    if (::mkfifo(path.c_str(), 0600) != 0)
        return std::nullopt;
    if (::chmod(path.c_str(), 0660) != 0) {
        ::unlink(path.c_str());
        return std::nullopt;
    }
    // Read-write: the creator counts as reader and writer, so neither its own
    // sets nor a client's open ever block, and waiters see a hang-up only
    // when the creator lets go.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (!fd || !IsFifo(fd.get())) {
        ::unlink(path.c_str());
        return std::nullopt;
    }
    return FifoEvent(std::move(fd), std::move(path), true);
}

std::optional<FifoEvent> FifoEvent::Open(const std::string& dir, const std::string& name) {
    if (!ValidName(name))
        return std::nullopt;
    std::string path = JoinPath(dir, name);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (!fd || !IsFifo(fd.get()))
        return std::nullopt;
    // A FIFO whose creator is gone is no event.
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) && !(p.revents & POLLIN)) {
        return std::nullopt;
    }
    return FifoEvent(std::move(fd), std::move(path), false);
}

FifoEvent& FifoEvent::operator=(FifoEvent&& o) noexcept {
    if (this != &o) {
        Remove();
        fd_ = std::move(o.fd_);
        path_ = std::move(o.path_);
        creator_ = o.creator_;
    }
    return *this;
}

FifoEvent::~FifoEvent() {
    Remove();
}

bool FifoEvent::Set() {
    if (!fd_)
        return false;
    UniqueFd opened;
    int fd = fd_.get();
    if (!creator_) {
        // A writer of our own only for this set: holding one would hide the
        // creator's hang-up from our own waits.
        opened.reset(::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
        if (!opened || !IsFifo(opened.get()))
            return false;
        struct stat a, b;
        if (::fstat(opened.get(), &a) != 0 || ::fstat(fd_.get(), &b) != 0 || a.st_ino != b.st_ino ||
            a.st_dev != b.st_dev) {
            return false;  // replaced by a newer event of the same name
        }
        fd = opened.get();
    }
    // Set already: a byte still waits for the waiter, which handles this
    // set's work too once it takes it. Spares a wake-up per set.
    int pending = 0;
    if (::ioctl(fd, FIONREAD, &pending) == 0 && pending > 0)
        return true;
    const char byte = 1;
    for (;;) {
        if (::write(fd, &byte, 1) == 1)
            return true;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN;  // full: already set
    }
}

void FifoEvent::Reset() {
    if (!fd_)
        return;
    bool eof;
    Drain(fd_.get(), &eof);
}

void FifoEvent::Remove() {
    if (!fd_)
        return;
    if (creator_) {
        // Unlink only the FIFO this object made, not a successor's.
        struct stat mine, named;
        if (::fstat(fd_.get(), &mine) == 0 && ::lstat(path_.c_str(), &named) == 0 &&
            mine.st_ino == named.st_ino && mine.st_dev == named.st_dev) {
            ::unlink(path_.c_str());
        }
    }
    fd_.reset();
}

WaitReady FifoEvent::Acquire(short revents) {
    if (!(revents & (POLLIN | POLLHUP | POLLERR)))
        return WaitReady::kSpurious;
    bool eof = false;
    if (Drain(fd_.get(), &eof))
        return WaitReady::kSignaled;
    if (eof || (revents & (POLLHUP | POLLERR)))
        return WaitReady::kBroken;
    return WaitReady::kSpurious;
}

}  // namespace cv
