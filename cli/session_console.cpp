/*
 * Splits the input into lines on a reader thread and puts each in one of two queues: answers while
 * a prompt is open, commands otherwise. The session's loop takes commands when command_event_ is
 * set, while a prompting thread blocks on a condition variable for answers. One mutex guards both
 * queues and the state flags, and a second keeps printed messages whole. TerminalPrompt brackets
 * each question with BeginPrompt and EndPrompt and repeats it until a line parses or no line can
 * come. No line arrives before Start has succeeded.
 */
#include "cli/session_console.h"

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cv::cli {

namespace {

LocalEvent MakeEvent(bool manual) {
    return *LocalEvent::Create(manual, false);
}

}  // namespace

// The command event is manual-reset, so a poll on it keeps returning while commands are still
// queued.
SessionConsole::SessionConsole(int in_fd, FILE* out)
    : in_fd_(in_fd), out_(out), command_event_(MakeEvent(true)) {}

// The reader waits without a timeout, so stop_ must be set before the join or the join could hang.
// Both checks allow for a console that was never started.
SessionConsole::~SessionConsole() {
    if (stop_)
        stop_->Set();
    if (reader_.joinable())
        reader_.join();
}

bool SessionConsole::Start() {
    // Created before the thread, because ReadLoop uses stop_ at once.
    stop_ = LocalEvent::Create(true, false);
    if (!stop_)
        return false;
    // std::thread throws when the system cannot create a thread; callers get false instead.
    try {
        reader_ = std::thread([this] { ReadLoop(); });
    } catch (...) {
        return false;
    }
    return true;
}

void SessionConsole::ReadLoop() {
    std::string pending;
    char buf[4096];
    while (true) {
        pollfd fds[2] = {{in_fd_, POLLIN, 0}, {stop_->WaitFd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Stopping leaves without marking the end of input and drops a half-read line, since the
        // console is being destroyed.
        if (fds[1].revents)
            return;
        ssize_t n = ::read(in_fd_, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // A read error other than the two above counts as end of input.
        if (n <= 0)
            break;
        // A read can end mid-line or hold several lines, so the rest is carried over: "sto"
        // followed by "p\r\nquit\n" delivers "stop" and then "quit".
        pending.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            Deliver(std::move(line));
        }
    }
    // A last line without a newline still counts, and is delivered before ended_ is set.
    if (!pending.empty())
        Deliver(std::move(pending));
    std::lock_guard lock(mutex_);
    ended_ = true;
    answer_ready_.notify_all();
    command_event_.Set();
}

// The queue is chosen when the line is delivered, under the same lock as BeginPrompt and
// EndPrompt, so each line lands in exactly one queue.
void SessionConsole::Deliver(std::string line) {
    std::lock_guard lock(mutex_);
    if (prompting_) {
        answers_.push_back(std::move(line));
        answer_ready_.notify_all();
        return;
    }
    commands_.push_back(std::move(line));
    command_event_.Set();
}

// Resetting the event under the lock that Deliver holds while setting it means a line arriving at
// the same moment is not missed. Callers repeat the call until it returns nullopt.
std::optional<std::string> SessionConsole::NextCommand() {
    std::lock_guard lock(mutex_);
    if (commands_.empty()) {
        if (!ended_)
            command_event_.Reset();
        return std::nullopt;
    }
    std::string line = std::move(commands_.front());
    commands_.pop_front();
    return line;
}

bool SessionConsole::input_ended() const {
    std::lock_guard lock(mutex_);
    return ended_ && commands_.empty();
}

// Lines already queued as commands stay commands; only those delivered from now on are answers.
void SessionConsole::BeginPrompt() {
    std::lock_guard lock(mutex_);
    prompting_ = true;
}

std::optional<std::string> SessionConsole::WaitAnswerLine() {
    std::unique_lock lock(mutex_);
    // A line already queued is returned even after the end of input; nullopt comes only when no
    // answer is left.
    answer_ready_.wait(lock, [this] { return !answers_.empty() || ended_ || aborted_; });
    if (answers_.empty())
        return std::nullopt;
    std::string line = std::move(answers_.front());
    answers_.pop_front();
    return line;
}

void SessionConsole::EndPrompt() {
    std::lock_guard lock(mutex_);
    // The flag and the leftover lines change under one lock, so those lines keep their place ahead
    // of commands typed later.
    prompting_ = false;
    // Lines typed beyond the answer are commands.
    while (!answers_.empty()) {
        commands_.push_back(std::move(answers_.front()));
        answers_.pop_front();
        command_event_.Set();
    }
}

bool SessionConsole::aborted() const {
    std::lock_guard lock(mutex_);
    return aborted_;
}

void SessionConsole::Abort() {
    std::lock_guard lock(mutex_);
    // Never cleared again, so later prompts do not wait either.
    aborted_ = true;
    answer_ready_.notify_all();
}

void SessionConsole::Print(const std::string& text) {
    // A separate mutex, so a slow terminal does not hold up the delivery of lines.
    std::lock_guard lock(print_mutex_);
    std::fputs(text.c_str(), out_);
    if (text.empty() || text.back() != '\n')
        std::fputc('\n', out_);
    std::fflush(out_);
}

// Looks only at the first non-blank character and the one right after it: " AR" allows and
// remembers, "deny" denies once, and "a r" allows without remembering because a blank follows the
// letter.
std::optional<PromptAnswer> TerminalPrompt::ParseAnswer(const std::string& line) {
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos)
        return std::nullopt;
    char first = line[i];
    if (first != 'a' && first != 'A' && first != 'd' && first != 'D')
        return std::nullopt;
    PromptAnswer answer;
    answer.answer = (first == 'a' || first == 'A') ? kActionAllow : kActionDeny;
    answer.remember = i + 1 < line.size() && (line[i + 1] == 'r' || line[i + 1] == 'R');
    return answer;
}

std::string TerminalPrompt::Text(const flt_request& request) {
    // The fields as the prompt dialog fills them: remote address and port
    // from the destination, local port from the source.
    const flt_event& ev = request.event;
    char addr[INET_ADDRSTRLEN] = "0.0.0.0";
    // The address is already in network order, as inet_ntop expects, so it is not converted.
    in_addr a{ev.dst.addr};
    ::inet_ntop(AF_INET, &a, addr, sizeof addr);
    // A name that fills the whole array has no terminator, hence the bounded length.
    std::string path(request.name, strnlen(request.name, sizeof request.name));
    std::string text = PromptHeading(ev.direction) + "\n";
    text += "Application   " + path + "\n";
    text += "Process Id :  " + std::to_string(ev.pid) + "\n";
    text += "Remote IP :   " + std::string(addr) + "\n";
    text += std::string("Protocol :    ") + PromptProtocol(ev.protocol) + "\n";
    // Ports are stored in network order: port 443 is the bytes 01 BB, which this little-endian
    // host reads as 47873 until ntohs turns it back.
    text += "Local Port :  " + std::to_string(ntohs(ev.src.port)) + "\n";
    text += "Remote Port : " + std::to_string(ntohs(ev.dst.port)) + "\n";

    text +=
        "Allow or Deny? a = Allow, d = Deny; ar or dr also remembers the answer "
        "for every connection of this program:";
    return text;
}

PromptAnswer TerminalPrompt::Ask(const flt_request& request) {
    console_.BeginPrompt();
    PromptAnswer answer = AskLines(request);
    console_.EndPrompt();
    return answer;
}

void TerminalPrompt::GivenUp() {
    console_.Print(std::string(kGivenUpText) + " The answer counts for its next ones.");
}

PromptAnswer TerminalPrompt::AskLines(const flt_request& request) {
    console_.Print(Text(request));
    while (true) {
        auto line = console_.WaitAnswerLine();
        if (!line) {
            // The session ends: its answer is not sent, and the driver lets
            // every connection it holds through when the session closes.
            console_.Print(console_.aborted()
                               ? "No answer: the session ends, and the driver lets this "
                                 "connection through, as every connection it holds"
                               : "Deny (no answer: end of input)");
            // Not remembered, so a missing answer decides nothing for the program's later
            // connections.
            return {kActionDeny, false};
        }
        if (auto answer = ParseAnswer(*line)) {
            console_.Print(std::string(answer->answer == kActionAllow ? "Allow" : "Deny") +
                           (answer->remember ? ", remembered" : ""));
            return *answer;
        }
        console_.Print("Please answer a, d, ar or dr:");
    }
}

}  // namespace cv::cli
