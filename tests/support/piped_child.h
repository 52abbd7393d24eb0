// A program run as a child of the test with its standard output (and, as
// chosen, its standard error) read on a thread of its own, and its standard
// input on a pipe the test writes to.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/wait_until.h"

namespace cv::test {

// Everything a child wrote to one pipe, read as it comes.
class OutputReader {
  public:
    explicit OutputReader(int fd);
    ~OutputReader();
    OutputReader(const OutputReader&) = delete;
    OutputReader& operator=(const OutputReader&) = delete;

    // Waits until text occurs at least `times` times; false after the bound
    // or once the output has ended without it.
    bool WaitFor(const std::string& text, int times = 1,
                 std::chrono::milliseconds bound = kPatience);
    // Waits until `count` lines contain text; false as WaitFor.
    bool WaitForLines(const std::string& text, size_t count,
                      std::chrono::milliseconds bound = kPatience);
    int CountOf(const std::string& text);
    size_t LinesWith(const std::string& text);
    std::string Text();
    // The whole output once the child has closed it (what came, after the bound).
    std::string TextAtEnd(std::chrono::milliseconds bound = kPatience);
    // The next line not read by this call yet, without its newline; at the
    // end the rest, then ""; "" also after the bound without a line.
    std::string NextLine(std::chrono::milliseconds bound = kPatience);

  private:
    void Loop();
    int CountLocked(const std::string& text) const;
    size_t LinesLocked(const std::string& text) const;

    int fd_;
    int stop_[2] = {-1, -1};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
    size_t next_line_ = 0;
    bool ended_ = false;
    std::thread thread_;
};

struct ChildOptions {
    // NAME=value entries set in the child's environment, or with
    // own_environment its whole environment (and the sanitizers' options
    // of the test's, ASAN_OPTIONS and the like).
    std::vector<std::string> env;
    bool own_environment = false;
    enum class Error { kToOutput, kOwnPipe, kDiscard, kInherit };
    Error error = Error::kToOutput;
    bool input = true;         // standard input on a pipe, else /dev/null
    bool search_path = false;  // argv[0] looked up in PATH
    // Runs in the child before the exec; a result other than 0 ends the
    // child with that status.
    std::function<int()> before_exec;
};

// Options of a child whose environment is env alone.
inline ChildOptions OwnEnvironment(std::vector<std::string> env) {
    ChildOptions options;
    options.env = std::move(env);
    options.own_environment = true;
    return options;
}

class PipedChild {
  public:
    // argv[0] is the program's path.
    explicit PipedChild(const std::vector<std::string>& argv, ChildOptions options = {});
    ~PipedChild();  // kills a child still running
    PipedChild(const PipedChild&) = delete;
    PipedChild& operator=(const PipedChild&) = delete;

    bool started() const { return child_.has_value(); }
    pid_t pid() const { return child_ ? child_->pid() : -1; }
    // A line to the child's standard input.
    void Type(const std::string& line);
    void CloseInput();
    void Signal(int sig);
    // The exit status, or 128 + signal; -1 for a child killed because it had
    // not ended within `seconds` (reported on stderr).
    int Wait(int seconds = ChildProcess::kWaitSeconds);

    OutputReader& output() { return *output_; }
    OutputReader& error() { return *error_; }  // with Error::kOwnPipe

  private:
    std::optional<ChildProcess> child_;
    int input_ = -1;
    std::unique_ptr<OutputReader> output_;
    std::unique_ptr<OutputReader> error_;
};

struct CommandResult {
    int status = -1;  // exit status, 128 + signal; -1 when it could not run or was killed
    std::string output;
    std::string error;  // with Error::kOwnPipe
};

// Runs a program to its end (at most `seconds`), standard input empty.
CommandResult RunCommand(const std::vector<std::string>& argv, ChildOptions options = {},
                         int seconds = ChildProcess::kWaitSeconds);

}  // namespace cv::test
