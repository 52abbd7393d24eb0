// libCv_Ips.so: "EnableIps" runs the protection on the caller's thread until
// it is stopped and then posts WM_IPS_FINISHED (0x464) with the run's end
// code; "DisableIps" asks the running protection to stop. The level is read
// at each start; alerts go to the install folder's log/security.log.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "options/program_profile.h"
#include "outside/cv_ips/protection.h"
#include "platform/install_dir.h"
#include "platform/main_window_message.h"

namespace {

constexpr unsigned kWmIpsFinished = 0x464;

// The stop request: an eventfd that outlives every run, so a request made
// before the run has started is not lost. A run drains it when it ends.
int StopEvent() {
    static const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int EnableIps(uintptr_t /*window*/) {
    cv::ips::ProtectionOptions options;
    options.level = cv::ProgramProfile::CurrentUser().Read(cv::Setting::kLevel);
    options.log_path = cv::CurrentInstallDir() + "/log/security.log";
    std::string error;
    int code = StopEvent() < 0 ? cv::ips::kIpsStartFailed
                               : cv::ips::RunProtection(options, StopEvent(), error);
    if (!error.empty())
        std::fprintf(stderr, "Cv_Ips: %s\n", error.c_str());
    cv::PostMainWindowMessage(kWmIpsFinished, 0, code);
    return code;
}

extern "C" __attribute__((visibility("default"))) void DisableIps() {
    uint64_t one = 1;
    if (StopEvent() >= 0 && ::write(StopEvent(), &one, sizeof one) != sizeof one)
        std::perror("Cv_Ips: DisableIps");
}
