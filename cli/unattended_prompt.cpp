/*
 * Answers each connection request at once from the fixed setting, without waiting for anyone. Ask
 * lists the program first, then builds one line with Text and hands it to the printer or the log.
 */
#include "cli/unattended_prompt.h"

#include <arpa/inet.h>

#include <cstring>

#include "cli/unattended_list.h"
#include "common/object_names.h"
#include "core/driver_interface/process_naming.h"
#include "platform/lock_file.h"
#include "platform/log_service.h"

namespace cv::cli {

std::string UnattendedPrompt::Text(const flt_request& request, bool allowed) {
    const flt_event& ev = request.event;
    bool in = ev.direction == kDirIn;
    // The remote end is the sender of incoming traffic and the destination of outgoing traffic.
    const flt_addr& remote = in ? ev.src : ev.dst;
    char addr[INET_ADDRSTRLEN] = "0.0.0.0";
    // inet_ntop takes the address in network order as stored, while the port below needs ntohs:
    // bytes 01 BB print as 443.
    in_addr a{remote.addr};
    ::inet_ntop(AF_INET, &a, addr, sizeof addr);
    // strnlen stops at the array's 256 bytes if no NUL comes earlier.
    std::string path(request.name, strnlen(request.name, sizeof request.name));
    return "Asked while unattended: " + path + " (process " + std::to_string(ev.pid) + ") " +
           PromptProtocol(ev.protocol) + (in ? " in from " : " out to ") + addr + ":" +
           std::to_string(ntohs(remote.port)) + ": " + (allowed ? "Allow." : "Deny.");
}

PromptAnswer UnattendedPrompt::Ask(const flt_request& request) {
    bool allowed = answer_ != UnattendedAnswer::kDeny;
    std::string path(request.name, strnlen(request.name, sizeof request.name));
    // The placeholder for an unknown process is no path an administrator could decide on, so it
    // stays off the list.
    if (path != kUnknownProcessText) {
        auto lock = LockFile::Take(kFiltersLockName);
        AddToUnattendedList(install_dir_, path);
    }
    std::string text = Text(request, allowed);
    if (answer_ == UnattendedAnswer::kAllow)
        print_(text);
    else
        LogEvent(text);
    return {allowed ? kActionAllow : kActionDeny, false};
}

}  // namespace cv::cli
