#include "platform/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/object_dirs.h"

namespace cv {

namespace {

std::string LockPath(const std::string& name, const std::string& dir) {
    return JoinPath(dir.empty() ? SessionObjectDir() : dir, name);
}

}  // namespace

bool LockFile::Create(const std::string& name, const std::string& dir) {
    std::string d = dir.empty() ? SessionObjectDir() : dir;
    if (!EnsureDirectory(d))
        return false;
    UniqueFd fd(::open(JoinPath(d, name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    return fd.valid();
}

void LockFile::Remove(const std::string& name, const std::string& dir) {
    ::unlink(LockPath(name, dir).c_str());
}

std::optional<LockFile> LockFile::Take(const std::string& name, const std::string& dir) {
    UniqueFd fd(::open(LockPath(name, dir).c_str(), O_RDWR | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return std::nullopt;
    }
    return LockFile(std::move(fd));
}

std::optional<LockFile> LockFile::TryTake(const std::string& name, const std::string& dir,
                                          bool& busy) {
    busy = false;
    UniqueFd fd(::open(LockPath(name, dir).c_str(), O_RDWR | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        busy = errno == EWOULDBLOCK;
        return std::nullopt;
    }
    return LockFile(std::move(fd));
}

LockFile::~LockFile() {
    if (fd_)
        ::flock(fd_.get(), LOCK_UN);
}

InstanceGuard::Result InstanceGuard::Acquire(const std::string& name, InstanceGuard& out,
                                             const std::string& dir) {
    std::string d = dir.empty() ? SessionObjectDir() : dir;
    if (!EnsureDirectory(d))
        return Result::kFailed;
    UniqueFd fd(::open(JoinPath(d, name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd)
        return Result::kFailed;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK ? Result::kAlreadyExists : Result::kFailed;
    }
    out.fd_ = std::move(fd);
    return Result::kAcquired;
}

}  // namespace cv
