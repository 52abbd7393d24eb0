// cv_run [--] PROGRAM [ARG...]: runs PROGRAM, and everything it starts, with
// its socket calls decided by the firewall.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/object_names.h"
#include "driver/seccomp/launcher/program_launcher.h"
#include "platform/object_dirs.h"

namespace {

constexpr const char* kUsage =
    "usage: cv_run [--] PROGRAM [ARG...]\n"
    "       cv_run --help | --version\n"
    "\n"
    "Runs PROGRAM (searched in PATH), and every program it starts, with its socket\n"
    "calls decided by the Corvane firewall daemon cv_fltdvr.\n"
    "\n"
    "  --             the next argument is the program, even if it starts with -\n"
    "  -h, --help     print this help\n"
    "  -V, --version  print the version\n"
    "\n"
    "Exit status: the program's own; 128+N when signal N ended it; 125 when cv_run\n"
    "could not put it under the firewall (a usage error, the daemon not running or\n"
    "not allowed, a refusal); 126 when it cannot be run; 127 when it is not found.\n";

// The program exists: as a path, or as a file in one of PATH's folders.
bool ProgramExists(const std::string& name) {
    struct stat st;
    // A name with a slash is never searched for. Failures other than ENOENT, such as a folder that
    // may not be entered, count as existing, so that the later exec reports the true reason.
    if (name.find('/') != std::string::npos)
        return ::stat(name.c_str(), &st) == 0 || errno != ENOENT;
    const char* env = std::getenv("PATH");
    std::string path = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The <= lets an empty last element count as the current folder: "/bin:" gives /bin from 0 to
    // 4, then start is 5, the length, and "." is tried.
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        std::string dir = end > start ? path.substr(start, end - start) : ".";
        // A match need not be executable: such a file passes here, and execvp is left to find
        // another or fail with status 126.
        if (::stat((dir + "/" + name).c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    if (argc > 1) {
        if (std::strcmp(argv[1], "--") == 0) {
            // cv_run -- -x runs a program named -x: nothing after -- is taken as an option.
            first = 2;
        } else if (auto code = cv::AnswerStandardOption(argv[1], "cv_run", kUsage)) {
            return *code;
        } else if (argv[1][0] == '-') {
            std::fprintf(stderr,
                         "cv_run: unknown option %s (put -- before a program whose name starts "
                         "with -)\n%s",
                         argv[1], kUsage);
            return cv::seccomp::kLaunchFailed;
        }
    }
    // Catches both no arguments at all and a lone --, where first and argc are both 2.
    if (first >= argc) {
        std::fputs(kUsage, stderr);
        return cv::seccomp::kLaunchFailed;
    }
    std::vector<std::string> args(argv + first, argv + argc);
    // Asked before anything is forked or the daemon is reached, so a mistyped name gives 127 even
    // with no daemon running.
    if (!ProgramExists(args[0])) {
        std::fprintf(stderr, "cv_run: %s: program not found%s\n", args[0].c_str(),
                     args[0].find('/') == std::string::npos ? " (searched in PATH)" : "");
        return cv::seccomp::kNotFound;
    }
    std::string dir = cv::DriverObjectDir();
    std::string attach = cv::JoinPath(dir, cv::kAttachSocketName);
    // A daemon of another user serves only a folder the user names.
    uid_t server_uid = geteuid();
    struct stat st;
    const char* named = std::getenv("CV_DRIVER_DIR");
    // With the variable unset or empty, or the folder not there, the uid stays the caller's own.
    // lstat takes the owner of a symbolic link itself, not of its target.
    if (named != nullptr && *named != '\0' && ::lstat(dir.c_str(), &st) == 0)
        server_uid = st.st_uid;
    return cv::seccomp::RunSupervised(args, attach, server_uid);
}
