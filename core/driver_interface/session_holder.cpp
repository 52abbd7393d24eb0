#include "core/driver_interface/session_holder.h"

#include <cstdlib>
#include <vector>

#include "common/ioctl_codes.h"
#include "common/object_names.h"
#include "platform/atomic_file.h"
#include "platform/driver_device.h"

namespace cv {

bool IsUnattendedSessionCommand(const std::string& cmdline) {
    std::vector<std::string> args;
    for (size_t at = 0; at < cmdline.size();) {
        size_t end = cmdline.find('\0', at);
        if (end == std::string::npos)
            end = cmdline.size();
        args.push_back(cmdline.substr(at, end - at));
        at = end + 1;
    }
    if (args.size() < 3)
        return false;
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
    holder.pid = static_cast<pid_t>(std::atol(text.c_str() + at + key.size()));
    if (holder.pid > 0) {
        auto cmdline = ReadWholeFile("/proc/" + std::to_string(holder.pid) + "/cmdline");
        holder.unattended = cmdline && IsUnattendedSessionCommand(*cmdline);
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
