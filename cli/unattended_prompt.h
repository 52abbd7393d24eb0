// The connection prompt of `cvctl session --unattended`: nobody is asked.
// The setting answers (deny, allow, allow-and-log); the program joins the
// list of programs asked while unattended, and the answer is told on the
// session's output, and as a logging-service event unless it is a silent
// allow.
#pragma once

#include <functional>
#include <string>

#include "core/driver_interface/process_info.h"
#include "core/driver_interface/server_settings.h"

namespace cv::cli {

class UnattendedPrompt : public ConnectionPrompt {
  public:
    using Printer = std::function<void(const std::string&)>;
    UnattendedPrompt(std::string install_dir, UnattendedAnswer answer, Printer print)
        : install_dir_(std::move(install_dir)), answer_(answer), print_(std::move(print)) {}

    PromptAnswer Ask(const flt_request& request) override;

    // "Asked while unattended: PATH (process PID) TCP out to 1.2.3.4:443: Deny."
    static std::string Text(const flt_request& request, bool allowed);

  private:
    std::string install_dir_;
    UnattendedAnswer answer_;
    Printer print_;
};

}  // namespace cv::cli
