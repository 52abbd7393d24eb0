#include "cli/session_console.h"

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace cv::cli {

namespace {

LocalEvent MakeEvent(bool manual) {
    return *LocalEvent::Create(manual, false);
}

std::string Trimmed(const std::string& line) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos)
        return "";
    size_t end = line.find_last_not_of(" \t");
    return line.substr(start, end - start + 1);
}

// The owner of a running process, by the owner of its /proc folder.
std::optional<uid_t> ProcessOwner(const std::string& proc_root, int32_t pid) {
    struct stat st;
    if (pid <= 0 || ::stat((proc_root + "/" + std::to_string(pid)).c_str(), &st) != 0)
        return std::nullopt;
    return st.st_uid;
}

std::string UserName(uid_t uid) {
    passwd pw;
    passwd* found = nullptr;
    char buf[1024];
    if (::getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found)
        return pw.pw_name;
    return "uid " + std::to_string(uid);
}

}  // namespace

bool IsSessionCommand(const std::string& line) {
    std::string t = Trimmed(line);
    return t == "stop" || t == "resume" || t == "reload" || t == "quit";
}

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

void SessionConsole::Deliver(std::string line) {
    std::lock_guard lock(mutex_);
    const bool command = IsSessionCommand(line);
    if (prompting_ && !command) {
        answers_.push_back(std::move(line));
        answer_ready_.notify_all();
        return;
    }
    // The session waits for the open prompt before it closes: it goes first.
    if (prompting_ && Trimmed(line) != "stop") {
        closing_command_ = true;
        answer_ready_.notify_all();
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

std::optional<std::string> SessionConsole::WaitAnswerLine(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    auto ready = [this] { return !answers_.empty() || ended_ || aborted_ || closing_command_; };
    if (limit == std::chrono::milliseconds::max())
        answer_ready_.wait(lock, ready);
    else
        answer_ready_.wait_for(lock, limit, ready);
    // A line typed before the command answers the prompt still.
    ended_by_command_ = answers_.empty() && !aborted_ && std::exchange(closing_command_, false);
    if (answers_.empty())
        return std::nullopt;
    std::string line = std::move(answers_.front());
    answers_.pop_front();
    return line;
}

void SessionConsole::EndPrompt() {
    std::lock_guard lock(mutex_);
    prompting_ = false;
    closing_command_ = false;
    // Lines typed beyond the answer are commands.
    while (!answers_.empty()) {
        commands_.push_back(std::move(answers_.front()));
        answers_.pop_front();
        command_event_.Set();
    }
}

bool SessionConsole::input_closed() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

bool SessionConsole::ended_by_command() const {
    std::lock_guard lock(mutex_);
    return ended_by_command_;
}

bool SessionConsole::aborted() const {
    std::lock_guard lock(mutex_);
    return aborted_;
}

void SessionConsole::EndOpenPrompt() {
    std::lock_guard lock(mutex_);
    if (!prompting_)
        return;
    closing_command_ = true;
    answer_ready_.notify_all();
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

std::string TerminalPrompt::Text(const flt_request& request, const std::string& proc_root) {
    // The fields as the prompt dialog fills them: remote address and port
    // from the destination, local port from the source.
    const flt_event& ev = request.event;
    char addr[INET_ADDRSTRLEN] = "0.0.0.0";
    in_addr a{ev.dst.addr};
    ::inet_ntop(AF_INET, &a, addr, sizeof addr);
    std::string path(request.name, strnlen(request.name, sizeof request.name));
    std::string text = PromptHeading(ev.direction) + "\n";
    text += "Application   " + path + "\n";
    text += "Process Id :  " + std::to_string(ev.pid) + "\n";
    auto owner = ProcessOwner(proc_root, ev.pid);
    if (owner && *owner != ::getuid())
        text += "User :        " + UserName(*owner) + "\n";
    text += "Remote IP :   " + std::string(addr) + "\n";
    text += std::string("Protocol :    ") + PromptProtocol(ev.protocol) + "\n";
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

void TerminalPrompt::SessionEnded() {
    console_.EndOpenPrompt();
}

void TerminalPrompt::GivenUp() {
    console_.Print(std::string(kGivenUpText) + " The answer counts for its next ones.");
}

PromptAnswer TerminalPrompt::AskLines(const flt_request& request) {
    console_.Print(Text(request));
    const auto until = std::chrono::steady_clock::now() + limit_;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        auto line = console_.WaitAnswerLine(std::max(left, std::chrono::milliseconds(0)));
        if (!line && console_.ended_by_command()) {
            console_.Print("No answer: the session closes.");
            return {kActionDeny, false};
        }
        if (!line && !console_.aborted() && !console_.input_closed()) {
            console_.Print(
                "Deny (no answer within " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit_).count()) +
                " s; the next connection asks again)");
            return {kActionDeny, false};
        }
        if (!line) {
            // The session ends: its answer is not sent, and the driver lets
            // every connection it holds through when the session closes.
            console_.Print(console_.aborted()
                               ? "No answer: the session ends, and the driver lets this "
                                 "connection through, as every connection it holds"
                               : "Deny (no answer: end of input)");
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
