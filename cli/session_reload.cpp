/*
 * Finds the process holding the session and asks it to reload, first by request and then by
 * signal, and words the outcome for the user. The folder lookup also places the filters lock.
 */
#include "cli/session_reload.h"

#include <signal.h>

#include "common/object_names.h"
#include "core/driver_interface/session_holder.h"
#include "core/shell/reload_request.h"

namespace cv::cli {

std::string RunningSessionDir() {
    return FindSessionHolder().session_dir;
}

std::optional<LockFile> TakeFiltersLock() {
    return LockFile::Take(kFiltersLockName, RunningSessionDir());
}

ReloadResult ReloadRunningSession() {
    SessionHolder holder = FindSessionHolder();
    // The second request, without a folder, is made only when the first named one and failed; with
    // an empty folder it would add nothing.
    if (RequestReload(holder.session_dir) || (!holder.session_dir.empty() && RequestReload()))
        return ReloadResult::kRequested;
    if (!holder.unattended)
        return ReloadResult::kNoSession;
    // Reached only for an unattended holder, since SIGHUP by default ends a process that does not
    // handle it. Zero means the signal was sent, not that the reload has finished.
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
