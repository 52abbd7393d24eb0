// cv_fltdvr: the driver as a daemon. Runs in the foreground until SIGTERM or
// SIGINT, or detached with -d/--background; options --cgroup and
// --supervised-only choose which programs it decides, --help and --version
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
#ifdef CV_HAVE_EBPF
#include "driver/daemon/ebpf_service.h"
#endif

namespace {

// One text serves both --help and the usage errors, which print their own line first and then
// this.
constexpr const char* kUsage =
    "usage: cv_fltdvr [-d | --background] [--cgroup DIR | --supervised-only]\n"
    "       cv_fltdvr --help | --version\n"
    "\n"
    "The Corvane filter driver daemon: decides the socket calls of programs by the\n"
    "rules a session (corvane, cvctl session) loads. As root it decides every program\n"
    "of the machine (its kernel programs on the cgroup v2 root), serves every member\n"
    "of its group and checks every IPv4 packet while a session is open; otherwise\n"
    "only programs run under cv_run. Runs in the foreground until SIGTERM or SIGINT.\n"
    "Usually started as the service cv_fltdvr (systemctl start cv_fltdvr).\n"
    "\n"
    "  -d, --background   detach, and write the pid file beside the object\n"
    "                     directory (/run/cv_fltdvr.pid as root)\n"
    "  --cgroup DIR       decide only the programs in the cgroup v2 folder DIR and\n"
    "                     below (relative: to the cgroup v2 root); with\n"
    "                     CV_DRIVER_DIR set, programs beyond cv_run are decided\n"
    "                     only in the folder this option names\n"
    "  --supervised-only  decide only the programs run under cv_run\n"
    "  -h, --help         print this help\n"
    "  -V, --version      print the version\n"
    "\n"
    "Environment: CV_DRIVER_DIR, the object directory (default /run/cv_fltdvr as\n"
    "root, else $XDG_RUNTIME_DIR/cv_fltdvr).\n"
    "Exit status: 0 after SIGTERM or SIGINT; 1 when it cannot start; 2 for a usage\n"
    "error.\n";

}  // namespace

// Works in a fixed order: read the options, choose the socket provider and packet hook, detach if
// asked, set where the log goes, then run. The providers are handed over as factories, so nothing
// is built here before the detach.
int main(int argc, char** argv) {
    bool background = false;
    std::string cgroup;
    bool supervised_only = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-d") == 0 || std::strcmp(argv[i], "--background") == 0) {
            background = true;
        } else if (std::strcmp(argv[i], "--cgroup") == 0 && i + 1 < argc &&
                   argv[i + 1][0] != '\0') {
            // Takes the next argument as well, so the loop skips it. A --cgroup that comes last or
            // is followed by an empty string does not match here and goes on to the later branches
            // instead of leaving an empty folder unnoticed.
            cgroup = argv[++i];
        } else if (std::strcmp(argv[i], "--supervised-only") == 0) {
            supervised_only = true;
        } else if (auto code = cv::AnswerStandardOption(argv[i], "cv_fltdvr", kUsage)) {
            // A value means the option was answered and is the exit status; no value lets the
            // argument fall through to the usage error.
            return *code;
        } else {
            std::fprintf(stderr, "cv_fltdvr: unexpected argument %s\n%s", argv[i], kUsage);
            return 2;
        }
    }
    // Tested after the loop so that the order of the two options does not matter.
    if (supervised_only && !cgroup.empty()) {
        std::fprintf(stderr, "cv_fltdvr: --cgroup and --supervised-only exclude each other\n%s",
                     kUsage);
        return 2;
    }
    cv::host::DaemonOptions options;
    const char* override_dir = std::getenv("CV_DRIVER_DIR");
    options.dir = cv::DaemonObjectDir();
    // A variable that is set but empty counts as unset, so the daemon then still has its own
    // directory.
    options.own_dir = override_dir == nullptr || *override_dir == '\0';
    options.privileged = ::geteuid() == 0;
    // The provider for cv_run programs alone. It stays in place unless the eBPF branch below
    // replaces it.
    options.make_socket_provider = [](cv::kern::IoManager& io, cv::drv::DriverState& state,
                                      cv::host::PacketHook* hook) {
        return cv::daemon::MakeSeccompService(io, state, hook);
    };
    // Why programs beyond cv_run are not decided; empty when they are. The
    // whole machine is the scope of the daemon of its own object directory
    // only: another one (CV_DRIVER_DIR) takes the folder it is given.
    std::string not_every;
    // With CV_DRIVER_DIR=/tmp/x and no option the reason is set and the wider provider is not
    // chosen; adding --cgroup leaves it empty. With --supervised-only it stays empty too, since
    // the narrow scope was asked for and needs no message.
    if (!supervised_only && cgroup.empty() && !options.own_dir)
        not_every = "CV_DRIVER_DIR is set and no --cgroup given";
#ifdef CV_HAVE_EBPF
    // Both tests are needed: --supervised-only leaves not_every empty, so an empty reason alone
    // does not mean that every program is to be decided.
    if (!supervised_only && not_every.empty()) {
        cv::daemon::EbpfScope scope{cgroup, options.privileged, 0};
#ifdef CV_HAVE_NFQUEUE
        // Ties the eBPF scope to the mark the packet queue uses for held connects; without the
        // queue the mark stays 0.
        scope.hold_mark = cv::nfq::kHeldSynMark;
#endif
        // scope is captured by value because it ends with this block, while the factory is kept in
        // options and used later.
        options.make_socket_provider = [scope](cv::kern::IoManager& io, cv::drv::DriverState& state,
                                               cv::host::PacketHook* hook) {
            return cv::daemon::MakeEbpfService(io, state, hook, scope);
        };
    }
#else
    // A reason found earlier is kept; this one is given when the build alone stands in the way.
    if (!supervised_only && not_every.empty())
        not_every = CV_EBPF_MISSING;
#endif
#ifdef CV_HAVE_NFQUEUE
    options.make_packet_hook = [](cv::drv::DriverState& state) {
        return cv::nfq::MakeNfqueueHook(state);
    };
#endif
    // Stays empty in the foreground, which is how the end of main knows there is no pid file to
    // remove.
    std::string pid_file;
    if (background) {
        pid_file = cv::daemon::PidFilePath(options.dir);
        std::string why;
        // Comes before the log is set up, so a failure is written straight to standard error.
        if (!cv::daemon::Detach(pid_file, why)) {
            std::fprintf(stderr, "cv_fltdvr: cannot detach: %s\n", why.c_str());
            return 1;
        }
    }
    // Evaluated after the detach, so the test sees the standard error the daemon goes on running
    // with.
    cv::host::SendHostLogToSystemLog(!cv::StandardErrorIsJournal() &&
                                     cv::SystemLogSwitchedOn(cv::CurrentInstallDir()));
    // Held back until here, although the reason was known earlier, so that the message reaches the
    // log destinations just chosen.
    if (!not_every.empty()) {
        cv::host::HostLog(
            "not intercepting every program (%s): only programs under cv_run are "
            "filtered",
            not_every.c_str());
    }
    // Its result becomes the exit status; the pid file is removed whatever that result is.
    int code = cv::host::RunDaemon(options);
    if (!pid_file.empty())
        ::unlink(pid_file.c_str());
    return code;
}
