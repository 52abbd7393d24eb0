/*
 * Finds which process holds the driver by asking the info device for its status text, then looks
 * that pid up in /proc. The command line tells whether it is an unattended session, and the
 * environment gives its session directory. Each step that fails ends the search with the fields
 * found so far, the others keeping their defaults.
 */
#include "core/driver_interface/session_holder.h"

#include <sys/stat.h>

#include <cstdlib>
#include <vector>

#include "common/ioctl_codes.h"
#include "common/object_names.h"
#include "platform/driver_device.h"
#include "platform/full_io.h"

namespace cv {

namespace {

// A NUL ends a part rather than separating two, so the closing NUL adds no empty part: "a\0\0b\0"
// gives "a", "" and "b".
std::vector<std::string> SplitNul(const std::string& text) {
    std::vector<std::string> parts;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\0', at);
        if (end == std::string::npos)
            end = text.size();
        parts.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

}  // namespace

std::string SessionDirOfEnvironment(const std::string& environ, uid_t uid) {
    std::string session, runtime;
    for (const std::string& e : SplitNul(environ)) {
        // rfind at position 0 matches only a prefix; 15 and 16 are the lengths of the two names
        // with their "=". An empty value counts as unset below.
        if (e.rfind("CV_SESSION_DIR=", 0) == 0)
            session = e.substr(15);
        else if (e.rfind("XDG_RUNTIME_DIR=", 0) == 0)
            runtime = e.substr(16);
    }
    if (!session.empty())
        return session;
    if (!runtime.empty())
        return runtime + "/corvane";
    return "/tmp/corvane-" + std::to_string(uid);
}

bool IsUnattendedSessionCommand(const std::string& cmdline) {
    std::vector<std::string> args = SplitNul(cmdline);
    if (args.size() < 3)
        return false;
    // Only the last path component counts, so a full path to cvctl matches as well.
    const std::string& exe = args[0];
    size_t slash = exe.rfind('/');
    if (exe.substr(slash == std::string::npos ? 0 : slash + 1) != "cvctl" || args[1] != "session")
        return false;
    for (size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--unattended")
            return true;
    }
    return false;
}

SessionHolder FindSessionHolder(const std::string& dir) {
    SessionHolder holder;
    auto device = DriverDevice::Open(kInfoDeviceName, nullptr, dir);
    if (!device)
        return holder;
    auto status = device->Control(IOCTL_CMD_GET_STATUS, {}, 4096);
    if (!status || status->status != 0)
        return holder;
    std::string text(status->output.begin(), status->output.end());
    const std::string key = "session: open (pid ";
    size_t at = text.find(key);
    if (at == std::string::npos)
        return holder;
    // atol stops at the closing bracket: "(pid 412)" gives 412. Text without digits gives 0, which
    // means no session and skips /proc.
    holder.pid = static_cast<pid_t>(std::atol(text.c_str() + at + key.size()));
    if (holder.pid > 0) {
        std::string proc = "/proc/" + std::to_string(holder.pid);
        auto cmdline = ReadWholeFile(proc + "/cmdline");
        holder.unattended = cmdline && IsUnattendedSessionCommand(*cmdline);
        struct stat st;
        auto environ = ReadWholeFile(proc + "/environ");
        // The owner of /proc/PID supplies the uid for the /tmp fallback, which must be the
        // holder's and not the caller's.
        if (environ && ::stat(proc.c_str(), &st) == 0)
            holder.session_dir = SessionDirOfEnvironment(*environ, st.st_uid);
    }
    return holder;
}

std::string UnattendedHolderText(pid_t pid) {
    return "the unattended session (cvctl session --unattended, pid " + std::to_string(pid) +
           ") holds the firewall driver; stop it with: sudo systemctl stop cv_session (or: "
           "sudo kill " +
           std::to_string(pid) + ")";
}

}  // namespace cv
