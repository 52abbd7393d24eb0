// Who holds the driver's control device: the pid the daemon's status names
// ("session: open (pid N)"), and whether that is an unattended session.
#pragma once

#include <sys/types.h>
#include <string>

namespace cv {

struct SessionHolder {
    pid_t pid = 0;  // 0: no session, or the daemon tells none
    bool unattended = false;
    // Its session object directory, where its lock files and reload socket
    // are (from its environment, as SessionObjectDir reads it); "" when this
    // user may not read it.
    std::string session_dir;
};

// Asks the info device in dir (empty: the driver object directory).
SessionHolder FindSessionHolder(const std::string& dir = {});

// The session object directory a process with this environment (NUL-separated,
// as /proc/PID/environ) and user uses.
std::string SessionDirOfEnvironment(const std::string& environ, uid_t uid);

// Whether a command line (NUL-separated, as /proc/PID/cmdline) is
// "cvctl session --unattended".
bool IsUnattendedSessionCommand(const std::string& cmdline);

// The sentence for a user whose session cannot open because an unattended
// session holds the driver.
std::string UnattendedHolderText(pid_t pid);

}  // namespace cv
