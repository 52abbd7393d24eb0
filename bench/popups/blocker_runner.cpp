// bench_popup_blocker INSTALL_FOLDER LOCK_FOLDER: the pop-up blocker of
// libCv_PopControl.so in a process of its own, run as the program's pop-up
// thread runs it (wait on its descriptor, then its events). Prints "ready N"
// (N entries) once it has started; runs until it is killed.
#include <poll.h>

#include <cstdio>

#include "outside/cv_popcontrol/pop_up_checker.h"
#include "platform/log_service.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_popup_blocker INSTALL_FOLDER LOCK_FOLDER\n");
        return 2;
    }
    // No logging service: the closed windows' events are not what is measured.
    cv::SetLogServiceLibraryForTest("libCv_Utils_none.so");
    cv::PopUpChecker checker;
    checker.SetInstallFolder(argv[1]);
    checker.SetLockFolder(argv[2]);
    if (!checker.Create(cv::PopUpChecker::kDialogId)) {
        std::fprintf(stderr, "bench_popup_blocker: no X display\n");
        return 1;
    }
    checker.StartPopUpBlock("Corvane Personal Firewall");
    std::printf("ready %zu\n", checker.EntryCount());
    std::fflush(stdout);
    for (;;) {
        pollfd p{checker.WaitHandle(), POLLIN, 0};
        if (p.fd < 0)
            return 1;
        ::poll(&p, 1, -1);
        checker.OnEvents();
    }
}
