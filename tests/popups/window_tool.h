// cv_x_windows driven through its standard input and output.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace cv::test {

class WindowTool {
  public:
    explicit WindowTool(const std::string& display) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::setenv("DISPLAY", display.c_str(), 1);
            const std::string tool = std::string(CV_TEST_BIN_DIR) + "/cv_x_windows";
            ::execl(tool.c_str(), tool.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~WindowTool() {
        ::close(to_);
        ::close(from_);
        if (pid_ > 0) {
            int status;
            ::waitpid(pid_, &status, 0);
        }
    }
    // A shown window; its id, or 0.
    unsigned Map(const std::string& title) {
        Send("map " + title);
        std::string line = LineStartingWith("mapped ");
        return line.empty() ? 0 : static_cast<unsigned>(std::stoul(line.substr(7)));
    }
    bool Retitle(unsigned id, const std::string& title) {
        Send("title " + std::to_string(id) + " " + title);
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
    void Send(const std::string& line) {
        std::string l = line + "\n";
        (void)!::write(to_, l.data(), l.size());
    }
    std::string LineStartingWith(const std::string& prefix) {
        for (;;) {
            std::string line = ReadLine();
            if (line.empty() || line.rfind(prefix, 0) == 0)
                return line;
        }
    }
    std::string ReadLine() {
        for (;;) {
            size_t lf = buffer_.find('\n');
            if (lf != std::string::npos) {
                std::string line = buffer_.substr(0, lf);
                buffer_.erase(0, lf + 1);
                if (line.rfind("closed ", 0) == 0)
                    closed_.push_back(line.substr(7));
                return line;
            }
            pollfd p{from_, POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0)
                return "";
            char buf[512];
            ssize_t n = ::read(from_, buf, sizeof buf);
            if (n <= 0)
                return "";
            buffer_.append(buf, static_cast<size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::string buffer_;
    std::vector<std::string> closed_;
    size_t next_closed_ = 0;
};

}  // namespace cv::test
