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
    if (argc > 1) {
        switch (cv::StandardOptionOf(argv[1])) {
            case cv::StandardOption::kHelp:
                std::fputs(kUsage, stdout);
                return 0;
            case cv::StandardOption::kVersion:
                cv::PrintVersion("corvane");
                return 0;
            case cv::StandardOption::kNone:
                break;  // Qt's own options
        }
    }
    return cv::shell::RunProgram(argc, argv);
}
