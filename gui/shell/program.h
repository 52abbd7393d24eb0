// The program corvane from start to end: the start before the driver session
// (single-instance guard, lock files, settings root, hosts.dat, log folder),
// the main window's run and the undoing of the start. SIGTERM and SIGINT run
// the main window's Exit path, so the session closes in order and the lock
// files go.
#pragma once

#include <string>

namespace cv::shell {

struct ProgramOptions {
    std::string install_folder;  // empty: the folder of this executable
};

// The program's whole life; its exit status.
int RunProgram(int argc, char** argv, ProgramOptions options = {});

}  // namespace cv::shell
