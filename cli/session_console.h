// The terminal of `cvctl session`: one reader of standard input hands each
// line to the connection prompt while one is open, else to the session as a
// command; a session command (stop, resume, reload, quit) is always one, and
// one that closes the session (resume, reload, quit) ends the open prompt
// unanswered. End of input answers every later prompt with Deny.
#pragma once

#include <chrono>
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

// stop, resume, reload and quit, blanks around them allowed.
bool IsSessionCommand(const std::string& line);

class SessionConsole {
  public:
    SessionConsole(int in_fd, FILE* out);
    ~SessionConsole();  // stops the reader

    bool Start();
    // Set while a command line waits.
    LocalEvent& command_event() { return command_event_; }
    std::optional<std::string> NextCommand();
    bool input_ended() const;  // and every command taken
    bool input_closed() const;

    // Prompt side. From BeginPrompt to EndPrompt every line is an answer,
    // so a line typed right after the prompt's text never becomes a command.
    void BeginPrompt();
    // The next answer line; nullopt at end of input, abort, a command that
    // closes the session (then ended_by_command() holds) or once `limit` has
    // passed without a line.
    std::optional<std::string> WaitAnswerLine(
        std::chrono::milliseconds limit = std::chrono::milliseconds::max());
    // Whether the last WaitAnswerLine was ended by a session command.
    bool ended_by_command() const;
    void EndPrompt();
    // Ends a prompt in progress (and every later one) with no line.
    void Abort();
    // Ends the prompt in progress only, as a command that closes the session does.
    void EndOpenPrompt();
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
    bool closing_command_ = false;  // for the open prompt
    bool ended_by_command_ = false;
    std::deque<std::string> answers_;
    std::deque<std::string> commands_;
    std::mutex print_mutex_;
};

// The connection prompt in the terminal: the prompt's heading and fields,
// then one line: 'a' allows, 'd' denies, a second letter 'r' remembers.
// A prompt left unanswered for `limit` is denied this once, so the prompts
// of other programs never wait behind it without end. The program's user is
// shown when it is not the session's own.
class TerminalPrompt : public ConnectionPrompt {
  public:
    explicit TerminalPrompt(SessionConsole& console,
                            std::chrono::milliseconds limit = std::chrono::minutes(2))
        : console_(console), limit_(limit) {}
    PromptAnswer Ask(const flt_request& request) override;
    void GivenUp() override;
    void SessionEnded() override;

    // The answer a line gives; nullopt for a line that is no answer.
    static std::optional<PromptAnswer> ParseAnswer(const std::string& line);
    // The text shown for a request; proc_root: where the program's owner is read.
    static std::string Text(const flt_request& request, const std::string& proc_root = "/proc");

  private:
    PromptAnswer AskLines(const flt_request& request);

    SessionConsole& console_;
    std::chrono::milliseconds limit_;
};

}  // namespace cv::cli
