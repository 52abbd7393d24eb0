// What both front ends (corvane and cvctl session) do before the driver
// session opens, in this order: the check that the session folder is
// private (another user could otherwise hold or plant its locks), the
// single-instance guard, the four lock
// files, the settings root, hosts.dat, the log folder and the cleared
// child-window flag. The object owns what the start made: its destructor
// removes the lock files it created and then releases the guard, so it must
// outlive the driver session (declare it before the DriverInterface).
// Runs on the program's main thread; nothing here is thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/driver_interface/hosts_file.h"
#include "options/program_profile.h"
#include "platform/lock_file.h"

namespace cv {

inline constexpr const char* kInstanceGuardName =
    "Corvane-{5D3E9A10-7B42-4C1F-93A0-22E1C4-QTXN-318207}";
// In the order they are created.
extern const std::array<const char*, 4> kProgramLockNames;

struct StartupOptions {
    std::string install_folder;
    std::string session_dir;                // empty: the session object directory
    LocalAddressFn local_address;           // hosts.dat's SELF; empty: the platform lookup
    std::optional<ProgramProfile> profile;  // empty: the current user's settings root
};

class ProgramStartup {
  public:
    enum class Outcome {
        kStarted,
        kUnsafeSessionDir,  // the session folder is not private (unsafe_reason() says why)
        kAlreadyRunning,    // another instance holds the guard: end silently
        kGuardFailed,       // the guard file cannot be made or locked
        kLockFailed,        // a lock file cannot be created (failed_lock() names it)
    };

    explicit ProgramStartup(StartupOptions options);
    ~ProgramStartup();
    ProgramStartup(const ProgramStartup&) = delete;
    ProgramStartup& operator=(const ProgramStartup&) = delete;

    // Runs the start once. On any outcome but kStarted nothing it made is
    // left behind: the lock files created so far are removed again.
    Outcome Start();

    const char* failed_lock() const { return failed_lock_; }
    const std::string& unsafe_reason() const { return unsafe_reason_; }
    // false when the log folder could not be created: the traffic file's
    // writer never creates it, so no traffic line is written.
    bool log_folder_ready() const { return log_folder_ready_; }

    const std::string& install_folder() const { return options_.install_folder; }
    const std::string& session_dir() const { return session_dir_; }
    const ProgramProfile& profile() const { return *options_.profile; }
    // Writes the child-window flag ("childs" in "ProgramControl"); for the
    // connection prompt's thread and the modal windows.
    std::function<void(uint32_t)> ChildWindowFlagWriter() const;

  private:
    void RemoveLocks();

    StartupOptions options_;
    std::string session_dir_;
    InstanceGuard guard_;
    size_t locks_created_ = 0;
    const char* failed_lock_ = nullptr;
    std::string unsafe_reason_;
    bool log_folder_ready_ = false;
    bool started_ = false;
};

}  // namespace cv
