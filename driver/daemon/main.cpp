// cv_fltdvr: the driver as a daemon. Runs in the foreground until SIGTERM or
// SIGINT, or detached with -d/--background; options --help and --version
// too (CV_DRIVER_DIR overrides the object directory). Its messages go to
// standard error and to the system log (unless standard error is the
// journal already, or corvane.conf switches it off).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/command_line.h"

#include "driver/daemon/background.h"
#include "driver/daemon/seccomp_service.h"
#include "driver/host/fltdvr_daemon.h"
#include "driver/host/host_log.h"
#include "outside/cv_utils/system_log.h"
#include "platform/install_dir.h"
#include "platform/object_dirs.h"
#ifdef CV_HAVE_NFQUEUE
#include "driver/nfqueue/nfqueue_hook.h"
#endif

namespace {

constexpr const char* kUsage =
    "usage: cv_fltdvr [-d | --background]\n"
    "       cv_fltdvr --help | --version\n"
    "\n"
    "The Corvane filter driver daemon: decides the socket calls of the programs run\n"
    "under cv_run by the rules a session (corvane, cvctl session) loads. Runs in the\n"
    "foreground until SIGTERM or SIGINT; as root it serves every member of its group\n"
    "and checks every IPv4 packet while a session is open. Usually started as the\n"
    "service cv_fltdvr (systemctl start cv_fltdvr).\n"
    "\n"
    "  -d, --background  detach, and write the pid file beside the object\n"
    "                 directory (/run/cv_fltdvr.pid as root)\n"
    "  -h, --help     print this help\n"
    "  -V, --version  print the version\n"
    "\n"
    "Environment: CV_DRIVER_DIR, the object directory (default /run/cv_fltdvr as\n"
    "root, else $XDG_RUNTIME_DIR/cv_fltdvr).\n"
    "Exit status: 0 after SIGTERM or SIGINT; 1 when it cannot start; 2 for a usage\n"
    "error.\n";

}  // namespace

int main(int argc, char** argv) {
    bool background = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-d") == 0 || std::strcmp(argv[i], "--background") == 0) {
            background = true;
            continue;
        }
        if (auto code = cv::AnswerStandardOption(argv[i], "cv_fltdvr", kUsage))
            return *code;
        std::fprintf(stderr, "cv_fltdvr: unexpected argument %s\n%s", argv[i], kUsage);
        return 2;
    }
    cv::host::DaemonOptions options;
    const char* override_dir = std::getenv("CV_DRIVER_DIR");
    options.dir = cv::DaemonObjectDir();
    options.own_dir = override_dir == nullptr || *override_dir == '\0';
    options.privileged = ::geteuid() == 0;
    options.make_socket_provider = cv::daemon::MakeSeccompService;
#ifdef CV_HAVE_NFQUEUE
    options.make_packet_hook = [](cv::drv::DriverState& state) {
        return cv::nfq::MakeNfqueueHook(state);
    };
#endif
    std::string pid_file;
    if (background) {
        pid_file = cv::daemon::PidFilePath(options.dir);
        std::string why;
        if (!cv::daemon::Detach(pid_file, why)) {
            std::fprintf(stderr, "cv_fltdvr: cannot detach: %s\n", why.c_str());
            return 1;
        }
    }
    cv::host::SendHostLogToSystemLog(!cv::StandardErrorIsJournal() &&
                                     cv::SystemLogSwitchedOn(cv::CurrentInstallDir()));
    int code = cv::host::RunDaemon(options);
    if (!pid_file.empty())
        ::unlink(pid_file.c_str());
    return code;
}
