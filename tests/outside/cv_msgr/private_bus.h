// A session bus of the test's own (dbus-daemon on a socket in a temporary
// folder) and, on it, the tests' notification service, which prints a line
// per Notify call.
//
//   dbus-daemon --session (unix:path=DIR/bus)
//     ├── test_notification_service  (owns org.freedesktop.Notifications)
//     └── Cv_msgr                    (calls Notify)
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/piped_child.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace cv::test {

class PrivateBus {
  public:
    PrivateBus() {
        if (::access("/usr/bin/dbus-daemon", X_OK) != 0)
            return;
        daemon_.emplace(ChildProcess::Spawn({"/usr/bin/dbus-daemon", "--session", "--nofork",
                                             "--nosyslog", "--address=unix:path=" + socket_}));
        WaitUntil([&] { return ready(); });
    }
    // dbus-daemon is installed and listens.
    bool ready() const {
        struct stat st;
        return daemon_ && ::stat(socket_.c_str(), &st) == 0;
    }
    std::string env() const { return "DBUS_SESSION_BUS_ADDRESS=unix:path=" + socket_; }

    // Starts the notification service; false when it cannot own its name.
    bool StartNotificationService() {
        service_ = std::make_unique<PipedChild>(
            std::vector<std::string>{std::string(CV_TEST_BIN_DIR) + "/test_notification_service"},
            OwnEnvironment({env()}));
        return service_->output().WaitFor("ready\n");
    }
    // What the service printed.
    OutputReader& notifications() { return service_->output(); }

  private:
    TempDir dir_;
    std::string socket_ = dir_.File("bus");
    std::optional<ChildProcess> daemon_;
    std::unique_ptr<PipedChild> service_;
};

}  // namespace cv::test
