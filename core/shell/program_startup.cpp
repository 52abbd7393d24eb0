/*
 * Brings a session up in fixed steps and undoes them in reverse when one fails. The session folder
 * is checked before anything is put into it, and the guard is taken before the lock files, so a
 * second instance leaves without touching the first one's locks. A count of created locks drives
 * both the rollback and the destructor.
 */
#include "core/shell/program_startup.h"

#include "common/object_names.h"
#include "platform/object_dirs.h"

namespace cv {

const std::array<const char*, 4> kProgramLockNames = {kFiltersLockName, kPopupsLockName,
                                                      kSecurityLockName, kTrafficLockName};

ProgramStartup::ProgramStartup(StartupOptions options)
    : options_(std::move(options)),
      session_dir_(options_.session_dir.empty() ? SessionObjectDir() : options_.session_dir) {
    // Start, profile() and ChildWindowFlagWriter dereference the profile unchecked, so it must be
    // filled here.
    if (!options_.profile)
        options_.profile = ProgramProfile::CurrentUser();
}

ProgramStartup::~ProgramStartup() {
    RemoveLocks();
    // The guard goes with the object, after the lock files.
}

ProgramStartup::Outcome ProgramStartup::Start() {
    if (started_)
        return Outcome::kStarted;
    unsafe_reason_ = EnsurePrivateDirectory(session_dir_);
    if (!unsafe_reason_.empty())
        return Outcome::kUnsafeSessionDir;
    switch (InstanceGuard::Acquire(kInstanceGuardName, guard_, session_dir_)) {
        case InstanceGuard::Result::kAcquired:
            break;
        case InstanceGuard::Result::kAlreadyExists:
            return Outcome::kAlreadyRunning;
        case InstanceGuard::Result::kFailed:
            return Outcome::kGuardFailed;
    }
    for (const char* name : kProgramLockNames) {
        if (!LockFile::Create(name, session_dir_)) {
            failed_lock_ = name;
            // If the third name fails, locks_created_ is 2 and the names at index 1 and 0 are
            // removed. The guard is let go only after that, as in the destructor.
            RemoveLocks();
            guard_ = InstanceGuard();
            return Outcome::kLockFailed;
        }
        ++locks_created_;
    }
    // The settings root is the profile's: "SOFTWARE\Velmora\Corvane".
    HostsFile(options_.install_folder, options_.local_address).Generate();
    // A failure here doesn't stop the start; it is only kept for log_folder_ready().
    log_folder_ready_ = EnsureDirectory(JoinPath(options_.install_folder, "log"), 0755);
    // A flag left set by an earlier run would block the tray icon.
    options_.profile->Write(Setting::kChilds, 0);
    started_ = true;
    return Outcome::kStarted;
}

std::function<void(uint32_t)> ProgramStartup::ChildWindowFlagWriter() const {
    // The profile is captured by value, so the writer doesn't refer back to this object.
    return [profile = *options_.profile](uint32_t value) {
        profile.Write(Setting::kChilds, static_cast<int>(value));
    };
}

void ProgramStartup::RemoveLocks() {
    while (locks_created_ > 0)
        LockFile::Remove(kProgramLockNames[--locks_created_], session_dir_);
}

}  // namespace cv
