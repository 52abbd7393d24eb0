// Named locks: lock files in the session object directory. The program creates
// them at start and removes them at exit; a holder opens without creating and
// takes flock(LOCK_EX). A holder that dies never leaves the lock taken.
#pragma once

#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace cv {

class LockFile {
  public:
    // Creates the lock file `name` in dir (default: the session object directory).
    static bool Create(const std::string& name, const std::string& dir = {});
    static void Remove(const std::string& name, const std::string& dir = {});

    // Takes the lock, waiting without limit. nullopt when the file cannot be
    // opened: the caller then acts as it does for a lock it cannot open.
    static std::optional<LockFile> Take(const std::string& name, const std::string& dir = {});
    // Takes the lock only if it is free now; `busy` tells a held lock from a
    // file that cannot be opened.
    static std::optional<LockFile> TryTake(const std::string& name, const std::string& dir,
                                           bool& busy);

    LockFile(LockFile&&) noexcept = default;
    LockFile& operator=(LockFile&&) noexcept = default;
    ~LockFile();  // releases

  private:
    explicit LockFile(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

// The single-instance guard: a lock file held with LOCK_EX|LOCK_NB for the
// life of the object.
class InstanceGuard {
  public:
    enum class Result { kAcquired, kAlreadyExists, kFailed };
    static Result Acquire(const std::string& name, InstanceGuard& out, const std::string& dir = {});

    InstanceGuard() = default;
    bool held() const { return fd_.valid(); }

  private:
    UniqueFd fd_;
};

}  // namespace cv
