// An install folder with a hosts.dat generated for a fixed local address, and
// the error messages the code under test logs.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/driver_interface/hosts_file.h"
#include "platform/log_service.h"
#include "tests/support/temp_dir.h"

namespace cv::test {

class LogCapture {
  public:
    LogCapture()
        : observer_([this](const std::string& export_name, const std::string& message) {
              std::lock_guard lock(mutex_);
              messages_.push_back(export_name == "LogError" ? message
                                                            : export_name + ": " + message);
          }) {
        // The messages are checked here; nothing goes to a log file.
        SetLogServiceLibraryForTest("libCv_Utils_not_installed.so");
    }
    ~LogCapture() { SetLogServiceLibraryForTest(""); }

    // Messages may come from any thread.
    std::vector<std::string> Take() {
        std::lock_guard lock(mutex_);
        return std::exchange(messages_, {});
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> messages_;
    ScopedLogObserver observer_;
};

class RulesFixture {
  public:
    explicit RulesFixture(std::string local = "192.168.1.5")
        : hosts_(dir_.path(), [local] { return local; }) {
        hosts_.Generate();
    }
    // A machine with IPv6 networks too.
    RulesFixture(std::string local, std::vector<LocalNetwork6> networks6)
        : hosts_(
              dir_.path(), [local] { return local; }, [networks6] { return networks6; }) {
        hosts_.Generate();
    }

    const TempDir& dir() const { return dir_; }
    const HostsFile& hosts() const { return hosts_; }
    LogCapture& log() { return log_; }

  private:
    TempDir dir_;
    HostsFile hosts_;
    LogCapture log_;
};

}  // namespace cv::test
