// cv_run PROGRAM [ARG...]: runs PROGRAM, and everything it starts, with its
// socket calls decided by the firewall.
#include <cstdio>
#include <string>
#include <vector>

#include "common/object_names.h"
#include "driver/seccomp/program_launcher.h"
#include "platform/object_dirs.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: cv_run PROGRAM [ARG...]\n");
        return cv::seccomp::kLaunchFailed;
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string attach = cv::JoinPath(cv::DriverObjectDir(), cv::kAttachSocketName);
    return cv::seccomp::RunSupervised(args, attach);
}
