// cv_x_windows driven through its standard input and output.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/piped_child.h"

namespace cv::test {

class WindowTool {
  public:
    explicit WindowTool(const std::string& display)
        : tool_({std::string(CV_TEST_BIN_DIR) + "/cv_x_windows"}, Options(display)) {}
    // A shown window; its id, or 0.
    unsigned Map(const std::string& title) {
        tool_.Type("map " + title);
        std::string line = LineStartingWith("mapped ");
        return line.empty() ? 0 : static_cast<unsigned>(std::stoul(line.substr(7)));
    }
    bool Retitle(unsigned id, const std::string& title) {
        tool_.Type("title " + std::to_string(id) + " " + title);
        return !LineStartingWith("titled ").empty();
    }
    // The next window closed ("" when the tool has ended or 30 s passed:
    // a bound against hanging, not a speed check).
    std::string NextClosed() {
        while (next_closed_ == closed_.size()) {
            if (ReadLine().empty())
                return "";
        }
        return closed_[next_closed_++];
    }
    std::vector<std::string> closed() const { return closed_; }

  private:
    static ChildOptions Options(const std::string& display) {
        ChildOptions options;
        options.env = {"DISPLAY=" + display};
        options.error = ChildOptions::Error::kInherit;
        return options;
    }
    std::string LineStartingWith(const std::string& prefix) {
        for (;;) {
            std::string line = ReadLine();
            if (line.empty() || line.rfind(prefix, 0) == 0)
                return line;
        }
    }
    std::string ReadLine() {
        std::string line = tool_.output().NextLine(std::chrono::seconds(30));
        if (line.rfind("closed ", 0) == 0)
            closed_.push_back(line.substr(7));
        return line;
    }

    PipedChild tool_;
    std::vector<std::string> closed_;
    size_t next_closed_ = 0;
};

}  // namespace cv::test
