/*
 * Runs a program whose trapped socket calls another process answers. The parent and the forked
 * child meet over two pipes: the child installs the filter and writes its listener's descriptor
 * number to report, then blocks on go; the parent copies that descriptor out of the child, hands
 * it to the daemon and writes one byte to go. Until that byte arrives the child does not exec, so
 * the program makes no call before the daemon has its listener. On a failure in between the parent
 * kills and reaps the child.
 */
#include "driver/seccomp/launcher/program_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/seccomp/launcher/supervised_filter.h"
#include "driver/seccomp/launcher/trace_scope.h"
#include "driver/seccomp/listener/attach_channel.h"
#include "platform/daemon_access.h"
#include "platform/full_io.h"
#include "platform/unique_fd.h"

namespace cv::seccomp {
namespace {

volatile sig_atomic_t g_child = 0;

// The test keeps kill from getting 0, which would signal the launcher's whole process group.
void Forward(int sig) {
    if (g_child > 0)
        kill(g_child, sig);
}

// In the child: confine, filter, report the listener, wait for the daemon, exec.
[[noreturn]] void RunChild(const std::vector<std::string>& argv, int report, int go) {
    UniqueFd listener;
    if (ConfineTracing())
        listener = InstallSupervisedFilter();
    // One int carries both results: 5 is a descriptor number in the child's own table, -22 is
    // EINVAL. The number goes over a pipe because the filter already traps sendmsg, and nobody is
    // there yet to answer a call that passes the descriptor itself.
    int number = listener ? listener.get() : -errno;
    if (write(report, &number, sizeof number) != sizeof number || !listener)
        _exit(kLaunchFailed);
    char ok = 0;
    // End of file, when the parent died or gave up, ends the child too.
    if (!ReadExact(go, &ok, 1) || ok != 1)
        _exit(kLaunchFailed);
    // The program must never hold its own listener.
    listener.reset();
    close(report);
    close(go);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    int err = errno;
    std::fprintf(stderr, "cv_run: cannot run %s: %s\n", args[0], std::strerror(err));
    _exit(err == ENOENT ? kNotFound : kCannotExecute);
}

int WaitChild(pid_t pid) {
    int status = 0;
    // Forward is installed without SA_RESTART, so a forwarded signal interrupts the wait; the loop
    // goes on until the child has ended.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return kLaunchFailed;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // SIGTERM, 15, gives 143.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return kLaunchFailed;
}

}  // namespace

int RunSupervised(const std::vector<std::string>& argv, const std::string& attach_path,
                  uid_t server_uid) {
    if (argv.empty())
        return kLaunchFailed;
    int report[2], go[2];
    if (pipe2(report, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0) {
        std::perror("cv_run: pipe");
        return kLaunchFailed;
    }
    UniqueFd report_r(report[0]), report_w(report[1]), go_r(go[0]), go_w(go[1]);
    pid_t pid = fork();
    if (pid < 0) {
        std::perror("cv_run: fork");
        return kLaunchFailed;
    }
    if (pid == 0) {
        report_r.reset();
        // The child's copy of the write end must go, or its own read of go would never see the end
        // of file.
        go_w.reset();
        RunChild(argv, report_w.get(), go_r.get());
    }
    // Nothing may trace this process or take its descriptors (the program
    // could make its connections here); reaching into the child needs none
    // of that.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    g_child = pid;
    // With this copy open, the read of report below would wait for ever on a child that died
    // without writing.
    report_w.reset();
    go_r.reset();
    struct sigaction sa {};
    sa.sa_handler = Forward;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT})
        sigaction(sig, &sa, nullptr);

    auto fail = [&](const char* what) {
        std::fprintf(stderr, "cv_run: %s\n", what);
        kill(pid, SIGKILL);
        WaitChild(pid);
        return kLaunchFailed;
    };
    int number = 0;
    if (!ReadExact(report_r.get(), &number, sizeof number))
        return fail("the program did not start");
    if (number < 0) {
        std::fprintf(stderr, "cv_run: cannot put the program under the firewall: %s\n",
                     std::strerror(-number));
        return fail("not started");
    }
    // number means nothing in this process; pidfd_getfd makes a duplicate of the child's
    // descriptor here.
    UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    UniqueFd listener(pidfd ? static_cast<int>(syscall(SYS_pidfd_getfd, pidfd.get(), number, 0))
                            : -1);
    if (!listener)
        return fail("cannot take the program's notification listener");
    auto status = AttachListener(attach_path, listener.get(), pid, server_uid);
    if (status == STATUS_INVALID_OWNER) {
        std::fprintf(stderr, "cv_run: %s is served by another user, not by the firewall daemon\n",
                     attach_path.c_str());
        return fail("the program was not started");
    }
    // Without a slash, dir is "." and slash + 1 wraps to 0, so the substr below takes the whole
    // path as the name.
    size_t slash = attach_path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : attach_path.substr(0, slash);
    if (!status || *status == STATUS_ACCESS_DENIED) {
        DaemonAccess access =
            DiagnoseDaemonAccess(dir, attach_path.substr(slash + 1), status.has_value());
        if (access.problem != DaemonProblem::kInUse) {
            std::fprintf(stderr, "cv_run: %s\n", DaemonAccessText(access, dir).c_str());
            return fail("the program was not started");
        }
    }
    if (!status)
        return fail("the firewall daemon did not answer: the program was not started");
    if (*status != STATUS_SUCCESS) {
        std::fprintf(stderr, "cv_run: the firewall daemon refused to supervise (status 0x%08X)\n",
                     *status);
        return fail("the program was not started");
    }
    std::string other_version = DaemonVersionMismatch(dir);
    if (!other_version.empty())
        std::fprintf(stderr, "cv_run: warning: %s\n", other_version.c_str());
    // Only the daemon holds the listener now: if it ends, trapped calls fail.
    listener.reset();
    char ok = 1;
    if (write(go_w.get(), &ok, 1) != 1)
        return fail("the program ended before it started");
    go_w.reset();
    return WaitChild(pid);
}

}  // namespace cv::seccomp
