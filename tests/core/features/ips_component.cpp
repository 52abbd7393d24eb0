// A protection component for the switch's tests, honouring the calls of
// libCv_Ips.so: "EnableIps" runs until "DisableIps" (when built with it) and
// posts WM_IPS_FINISHED 0 before it returns; with CV_TEST_IPS_FAIL_ON naming
// a FIFO it posts 14 and returns once a byte comes there. Each step is appended to the file named
// by CV_TEST_IPS_RECORD: "enable WINDOW", "disable" (the call), "disabled" (its effect), and "left"
// whenever the call is left, by its return or by a cancellation.
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/main_window_message.h"

namespace {

void Record(const std::string& line) {
    const char* path = std::getenv("CV_TEST_IPS_RECORD");
    if (!path)
        return;
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    std::string text = line + "\n";
    if (fd >= 0 && ::write(fd, text.data(), text.size()) < 0) {
    }
    if (fd >= 0)
        ::close(fd);
}

int StopEvent() {
    static const int fd = ::eventfd(0, EFD_CLOEXEC);
    return fd;
}

struct LeaveRecord {
    ~LeaveRecord() { Record("left"); }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int EnableIps(uintptr_t window) {
    LeaveRecord leave;
    Record("enable " + std::to_string(window));
    if (const char* fifo = std::getenv("CV_TEST_IPS_FAIL_ON")) {
        int fd = ::open(fifo, O_RDONLY | O_CLOEXEC);
        char c;
        if (fd >= 0 && ::read(fd, &c, 1) != 1) {
        }
        if (fd >= 0)
            ::close(fd);
        cv::PostMainWindowMessage(0x464, 0, 14);
        return 14;
    }
    uint64_t n;
    if (::read(StopEvent(), &n, sizeof n) != sizeof n)
        return 14;
    Record("disabled");
    cv::PostMainWindowMessage(0x464, 0, 0);
    return 0;
}

#ifdef CV_TEST_IPS_DISABLE
extern "C" __attribute__((visibility("default"))) void DisableIps() {
    Record("disable");
    uint64_t one = 1;
    if (::write(StopEvent(), &one, sizeof one) != sizeof one) {
    }
}
#endif
