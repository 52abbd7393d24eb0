// Why a client cannot use the firewall daemon, in words the user can act
// on: not running, not allowed (with the group to join), or the control
// device already taken by another session.
#pragma once

#include <string>

namespace cv {

enum class DaemonProblem {
    kNotRunning,     // nothing serves the object directory
    kNoPermission,   // not root, not the daemon's user, not in its group
    kNotYetInGroup,  // listed in the group, but this login's groups lack it
    kInUse,          // allowed, but the device admits one client and has one
};

struct DaemonAccess {
    DaemonProblem problem = DaemonProblem::kNotRunning;
    std::string group;  // the group of the object directory; "" when unknown
};

// After an open of `name` in the driver object directory `dir` failed;
// `refused`: the daemon answered with a refusal (or the file system did).
DaemonAccess DiagnoseDaemonAccess(const std::string& dir, const std::string& name, bool refused);

// One sentence for the user, without program prefix or line end.
std::string DaemonAccessText(const DaemonAccess& access, const std::string& dir);

// The daemon's version, in the file "version" beside its devices: the
// daemon writes it when it serves; clients compare it with their own.
bool WriteDaemonVersion(const std::string& dir);
// "" when unknown (no file).
std::string ReadDaemonVersion(const std::string& dir);
// A warning sentence when the daemon in dir runs another version than this
// program; "" when it runs the same (or tells none).
std::string DaemonVersionMismatch(const std::string& dir);

}  // namespace cv
