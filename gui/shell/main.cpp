// corvane: the desktop program of the firewall.
#include <cstdio>

#include "common/command_line.h"
#include "gui/shell/program.h"

namespace {

constexpr const char* kUsage =
    "usage: corvane\n"
    "       corvane --help | --version\n"
    "\n"
    "Corvane Personal Firewall, the desktop program: lives in the notification area,\n"
    "opens the firewall's driver session (the daemon cv_fltdvr must run and the user\n"
    "be root or a member of its group), writes the traffic log and asks about\n"
    "unknown programs' connections. Programs run under the firewall with cv_run.\n"
    "\n"
    "  -h, --help     print this help\n"
    "  -V, --version  print the version\n"
    "\n"
    "Exit status: 0 after Exit (or when it runs already); 1 when it cannot start.\n"
    "See corvane(1), cv_run(1), filters.dat(5).\n";

}  // namespace

int main(int argc, char** argv) {
    // Other arguments are Qt's own options.
    if (argc > 1) {
        // Only the first argument is compared with the standard options, and this happens before
        // RunProgram takes the single-instance guard, so help and version are answered even while
        // another instance runs.
        if (auto code = cv::AnswerStandardOption(argv[1], "corvane", kUsage))
            return *code;
    }
    // The arguments are passed on whole, because RunProgram hands them to QApplication, which
    // picks out Qt's own options.
    return cv::shell::RunProgram(argc, argv);
}
