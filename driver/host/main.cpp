// cv_fltdvr: the driver as a daemon. Runs in the foreground until SIGTERM or
// SIGINT; no options (CV_DRIVER_DIR overrides the object directory).
#include <unistd.h>

#include <cstdlib>

#include "driver/host/fltdvr_daemon.h"
#include "platform/object_dirs.h"
#ifdef CV_HAVE_NFQUEUE
#include "driver/nfqueue/nfqueue_hook.h"
#endif

int main() {
    cv::host::DaemonOptions options;
    const char* override_dir = std::getenv("CV_DRIVER_DIR");
    options.dir = cv::DaemonObjectDir();
    options.own_dir = override_dir == nullptr || *override_dir == '\0';
    options.privileged = ::geteuid() == 0;
#ifdef CV_HAVE_NFQUEUE
    options.make_packet_hook = [](cv::drv::DriverState& state) {
        return cv::nfq::MakeNfqueueHook(state);
    };
#endif
    return cv::host::RunDaemon(options);
}
