// The terminal of `cvctl session`: one reader of standard input hands each
// line to the connection prompt while one is open, else to the session as a
// command. End of input answers every later prompt with Deny.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/driver_interface/process_info.h"
#include "platform/local_event.h"

namespace cv::cli {

class SessionConsole {
  public:
    SessionConsole(int in_fd, FILE* out);
    ~SessionConsole();  // stops the reader

    bool Start();
    // Set while a command line waits.
    LocalEvent& command_event() { return command_event_; }
    std::optional<std::string> NextCommand();
    bool input_ended() const;

    // Prompt side. From BeginPrompt to EndPrompt every line is an answer,
    // so a line typed right after the prompt's text never becomes a command.
    void BeginPrompt();
    // The next answer line, nullopt at end of input or abort.
    std::optional<std::string> WaitAnswerLine();
    void EndPrompt();
    // Ends a prompt in progress (and every later one) with no line.
    void Abort();
    bool aborted() const;

    // Prints one message, whole, beside the prompt's output.
    void Print(const std::string& text);

  private:
    void ReadLoop();
    void Deliver(std::string line);

    int in_fd_;
    FILE* out_;
    std::thread reader_;
    std::optional<LocalEvent> stop_;
    LocalEvent command_event_;

    mutable std::mutex mutex_;
    std::condition_variable answer_ready_;
    bool prompting_ = false;
    bool ended_ = false;
    bool aborted_ = false;
    std::deque<std::string> answers_;
    std::deque<std::string> commands_;
    std::mutex print_mutex_;
};

// The connection prompt in the terminal: the prompt's heading and fields,
// then one line: 'a' allows, 'd' denies, a second letter 'r' remembers.
class TerminalPrompt : public ConnectionPrompt {
  public:
    explicit TerminalPrompt(SessionConsole& console) : console_(console) {}
    PromptAnswer Ask(const flt_request& request) override;
    void GivenUp() override;

    // The answer a line gives; nullopt for a line that is no answer.
    static std::optional<PromptAnswer> ParseAnswer(const std::string& line);
    // The text shown for a request.
    static std::string Text(const flt_request& request);

  private:
    PromptAnswer AskLines(const flt_request& request);

    SessionConsole& console_;
};

}  // namespace cv::cli
