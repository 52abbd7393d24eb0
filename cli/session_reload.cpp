#include "cli/session_reload.h"

#include <signal.h>

#include "core/driver_interface/session_holder.h"
#include "core/shell/reload_request.h"

namespace cv::cli {

ReloadResult ReloadRunningSession() {
    if (RequestReload())
        return ReloadResult::kRequested;
    SessionHolder holder = FindSessionHolder();
    if (!holder.unattended)
        return ReloadResult::kNoSession;
    return ::kill(holder.pid, SIGHUP) == 0 ? ReloadResult::kRequested : ReloadResult::kNotAllowed;
}

void TellReload(FILE* out, ReloadResult result) {
    switch (result) {
        case ReloadResult::kRequested:
            std::fprintf(out, "The running session reloads filters.dat.\n");
            break;
        case ReloadResult::kNoSession:
            std::fprintf(out, "No session is running: the next one loads filters.dat.\n");
            break;
        case ReloadResult::kNotAllowed:
            std::fprintf(out,
                         "The unattended session may not be told to reload by this user: "
                         "sudo cvctl reload, or sudo systemctl reload cv_session.\n");
            break;
    }
}

}  // namespace cv::cli
