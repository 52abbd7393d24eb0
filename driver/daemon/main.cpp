// cv_fltdvr: the driver as a daemon. Runs in the foreground until SIGTERM or
// SIGINT; no options but --help and --version (CV_DRIVER_DIR overrides the
// object directory).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/command_line.h"

#include "driver/daemon/seccomp_service.h"
#include "driver/host/fltdvr_daemon.h"
#include "platform/object_dirs.h"
#ifdef CV_HAVE_NFQUEUE
#include "driver/nfqueue/nfqueue_hook.h"
#endif

namespace {

constexpr const char* kUsage =
    "usage: cv_fltdvr\n"
    "       cv_fltdvr --help | --version\n"
    "\n"
    "The Corvane filter driver daemon: decides the socket calls of the programs run\n"
    "under cv_run by the rules a session (corvane, cvctl session) loads. Runs in the\n"
    "foreground until SIGTERM or SIGINT; as root it serves every member of its group\n"
    "and checks every IPv4 packet while a session is open. Usually started as the\n"
    "service cv_fltdvr (systemctl start cv_fltdvr).\n"
    "\n"
    "  -h, --help     print this help\n"
    "  -V, --version  print the version\n"
    "\n"
    "Environment: CV_DRIVER_DIR, the object directory (default /run/cv_fltdvr as\n"
    "root, else $XDG_RUNTIME_DIR/cv_fltdvr).\n"
    "Exit status: 0 after SIGTERM or SIGINT; 1 when it cannot start; 2 for a usage\n"
    "error.\n";

}  // namespace

int main(int argc, char** argv) {
    // The first argument decides: a standard option ends with its own exit code, and anything else
    // is a usage error, since the daemon takes no operands.
    if (argc > 1) {
        if (auto code = cv::AnswerStandardOption(argv[1], "cv_fltdvr", kUsage))
            return *code;
        std::fprintf(stderr, "cv_fltdvr: unexpected argument %s\n%s", argv[1], kUsage);
        return 2;
    }
    cv::host::DaemonOptions options;
    const char* override_dir = std::getenv("CV_DRIVER_DIR");
    options.dir = cv::DaemonObjectDir();
    // An empty CV_DRIVER_DIR counts as unset, so own_dir is then true as well.
    options.own_dir = override_dir == nullptr || *override_dir == '\0';
    // The effective user decides, so a daemon started with another real uid still counts as
    // privileged when it runs as root.
    options.privileged = ::geteuid() == 0;
    // Passed as a factory: the provider needs the I/O manager, driver state and packet hook, none
    // of which exists in main.
    options.make_socket_provider = cv::daemon::MakeSeccompService;
#ifdef CV_HAVE_NFQUEUE
    // Set only in builds with CV_HAVE_NFQUEUE; other builds leave make_packet_hook at its default.
    options.make_packet_hook = [](cv::drv::DriverState& state) {
        return cv::nfq::MakeNfqueueHook(state);
    };
#endif
    return cv::host::RunDaemon(options);
}
