#include "platform/daemon_access.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "common/version.h"
#include "platform/atomic_file.h"
#include "platform/full_io.h"
#include "platform/object_dirs.h"

namespace cv {

namespace {

// Asks for the groups this process really runs with, which are set at login. ListedInGroup asks
// the account files instead; a user found there but not here has joined since logging in.
bool InProcessGroups(gid_t gid) {
    // Whether getgroups includes the effective group is left open by POSIX, so it is tested
    // separately.
    if (::getegid() == gid)
        return true;
    // With size 0 getgroups only returns the count, which sizes the buffer for the second call.
    int n = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(n > 0 ? static_cast<size_t>(n) : 0);
    n = ::getgroups(n, groups.data());
    return n > 0 && std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

// The user is in the group's list in the account files.
bool ListedInGroup(const group& g) {
    const passwd* pw = ::getpwuid(::geteuid());
    if (!pw)
        return false;
    // A user's primary group is recorded in the passwd entry and usually not in the group's member
    // list.
    if (pw->pw_gid == g.gr_gid)
        return true;
    for (char** m = g.gr_mem; m && *m; ++m) {
        if (std::string(*m) == pw->pw_name)
            return true;
    }
    return false;
}

std::string UserName() {
    const passwd* pw = ::getpwuid(::geteuid());
    return pw ? pw->pw_name : "USER";
}

}  // namespace

DaemonAccess DiagnoseDaemonAccess(const std::string& dir, const std::string& name, bool refused) {
    DaemonAccess access;
    struct stat d;
    if (::stat(dir.c_str(), &d) != 0)
        return access;  // no object directory: not running
    const group* g = ::getgrgid(d.st_gid);
    if (g)
        access.group = g->gr_name;
    bool may_use = ::geteuid() == 0 || ::geteuid() == d.st_uid || InProcessGroups(d.st_gid);

    std::string path = JoinPath(dir, name);
    struct stat s;
    bool blocked = false;
    if (::stat(path.c_str(), &s) != 0) {
        blocked = errno == EACCES;
    } else {
        blocked = ::access(path.c_str(), R_OK | W_OK) != 0 && errno == EACCES;
    }
    if (!blocked && !refused) {
        access.problem = DaemonProblem::kNotRunning;
    } else if (may_use) {
        access.problem = DaemonProblem::kInUse;
    } else {
        access.problem =
            g && ListedInGroup(*g) ? DaemonProblem::kNotYetInGroup : DaemonProblem::kNoPermission;
    }
    return access;
}

std::string DaemonAccessText(const DaemonAccess& access, const std::string& dir) {
    // Without a group name the message speaks of the group "of its folder" and drops the adduser
    // advice, which would have no group to name.
    std::string group = access.group.empty() ? "" : "\"" + access.group + "\"";
    switch (access.problem) {
        case DaemonProblem::kNotRunning:
            return "the firewall daemon cv_fltdvr is not running (nothing serves " + dir +
                   "); start it with: sudo systemctl start cv_fltdvr";
        case DaemonProblem::kNoPermission:
            return "no permission to use the firewall daemon in " + dir +
                   ": it serves root and the members of the group " +
                   (group.empty() ? std::string("of its folder") : group) +
                   (access.group.empty() ? std::string()
                                         : "; join it (sudo adduser " + UserName() + " " +
                                               access.group + ") and log in again");
        case DaemonProblem::kNotYetInGroup:
            return "no permission to use the firewall daemon in " + dir +
                   " yet: you are a member of the group " + group +
                   ", but this login started before you joined it; log in again (or run: "
                   "newgrp " +
                   access.group + ")";
        case DaemonProblem::kInUse:
            return "the firewall daemon in " + dir +
                   " has a session open already (corvane or cvctl session, perhaps of "
                   "another user); end that one first";
    }
    return {};
}

bool WriteDaemonVersion(const std::string& dir) {
    return WriteFileAtomically(JoinPath(dir, "version"), std::string(kProjectVersion) + "\n");
}

std::string ReadDaemonVersion(const std::string& dir) {
    std::string text = ReadWholeFile(JoinPath(dir, "version")).value_or("");
    // Strips the line end that WriteDaemonVersion adds; otherwise equal versions would compare as
    // different.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string DaemonVersionMismatch(const std::string& dir) {
    std::string theirs = ReadDaemonVersion(dir);
    if (theirs.empty() || theirs == kProjectVersion)
        return {};
    return "the firewall daemon in " + dir + " runs version " + theirs + ", this program " +
           kProjectVersion + "; restart it (sudo systemctl restart cv_fltdvr)";
}

}  // namespace cv
