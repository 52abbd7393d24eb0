/*
 * Runs a program with its standard streams on pipes and collects its output while the test goes
 * on. PipedChild makes the pipes and the environment, forks, and hands each read end to an
 * OutputReader, whose thread appends to a text buffer under a mutex and wakes the waiters. The
 * waiting calls look at that buffer again after each change and give up early once the output has
 * ended. RunCommand puts the steps together for programs that simply run to their end.
 */
#include "tests/support/piped_child.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace cv::test {

// Takes ownership of fd. If the stop pipe cannot be made, the loop polls fd alone and runs until
// the output ends.
OutputReader::OutputReader(int fd) : fd_(fd) {
    if (::pipe2(stop_, O_CLOEXEC) != 0)
        stop_[0] = stop_[1] = -1;
    thread_ = std::thread([this] { Loop(); });
}

OutputReader::~OutputReader() {
    // A grandchild may hold the pipe open: the reader stops on its own signal.
    if (stop_[1] >= 0) {
        char b = 0;
        (void)!::write(stop_[1], &b, 1);
    }
    // Joined before the descriptors are closed, because the loop still polls them.
    thread_.join();
    for (int fd : {fd_, stop_[0], stop_[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
}

void OutputReader::Loop() {
    char buf[4096];
    for (;;) {
        pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        int n = ::poll(p, stop_[0] >= 0 ? 2 : 1, -1);
        if (n < 0 && errno == EINTR)
            continue;
        // Stays -1 when the stop pipe fired or poll failed, so both are handled below like the end
        // of the output.
        ssize_t got = -1;
        if (n > 0 && p[1].revents == 0) {
            while ((got = ::read(fd_, buf, sizeof buf)) < 0 && errno == EINTR) {
            }
        }
        // Locked only after the read, so callers can search the text while the thread waits for
        // more.
        std::lock_guard lock(mutex_);
        if (got <= 0) {
            ended_ = true;
            changed_.notify_all();
            return;
        }
        text_.append(buf, static_cast<size_t>(got));
        changed_.notify_all();
    }
}

int OutputReader::CountLocked(const std::string& text) const {
    int n = 0;
    // Matches do not overlap: "aa" occurs twice in "aaaa". The text must not be empty, since the
    // search moves on by its length.
    for (size_t at = text_.find(text); at != std::string::npos;
         at = text_.find(text, at + text.size())) {
        ++n;
    }
    return n;
}

size_t OutputReader::LinesLocked(const std::string& text) const {
    size_t n = 0;
    for (size_t start = 0; start < text_.size();) {
        size_t end = text_.find('\n', start);
        if (end == std::string::npos)
            end = text_.size();
        // Adds one per line however often the text occurs in it; a last line without a newline
        // counts too.
        n += text_.substr(start, end - start).find(text) != std::string::npos;
        start = end + 1;
    }
    return n;
}

bool OutputReader::WaitFor(const std::string& text, int times, std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, bound, [&] { return CountLocked(text) >= times || ended_; });
    // Counted again because the wait also returns when the output ends or the bound passes, and
    // the last chunk may have completed the count.
    return CountLocked(text) >= times;
}

bool OutputReader::WaitForLines(const std::string& text, size_t count,
                                std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, bound, [&] { return LinesLocked(text) >= count || ended_; });
    return LinesLocked(text) >= count;
}

int OutputReader::CountOf(const std::string& text) {
    std::lock_guard lock(mutex_);
    return CountLocked(text);
}

size_t OutputReader::LinesWith(const std::string& text) {
    std::lock_guard lock(mutex_);
    return LinesLocked(text);
}

std::string OutputReader::Text() {
    std::lock_guard lock(mutex_);
    return text_;
}

std::string OutputReader::TextAtEnd(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, bound, [&] { return ended_; });
    return text_;
}

std::string OutputReader::NextLine(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, bound,
                      [&] { return ended_ || text_.find('\n', next_line_) != std::string::npos; });
    size_t nl = text_.find('\n', next_line_);
    if (nl == std::string::npos && !ended_)
        return "";
    size_t end = nl == std::string::npos ? text_.size() : nl;
    std::string line = text_.substr(next_line_, end - next_line_);
    // With "ab\ncd" and the output ended, the calls return "ab" (next_line_ becomes 3), then "cd"
    // (5), then "".
    next_line_ = nl == std::string::npos ? text_.size() : nl + 1;
    return line;
}

namespace {

bool Named(const std::string& entry, const std::vector<std::string>& env) {
    // The '=' stays in the name, so "PATH=" does not match an entry such as "PATH_X=1".
    std::string name = entry.substr(0, entry.find('=') + 1);
    for (const auto& e : env) {
        if (e.compare(0, name.size(), name) == 0)
            return true;
    }
    return false;
}

}  // namespace

PipedChild::PipedChild(const std::vector<std::string>& argv, ChildOptions options) {
    using Error = ChildOptions::Error;
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    bool own_error = options.error == Error::kOwnPipe;
    // Close-on-exec keeps the original pipe ends out of the new program; the copies dup2 makes in
    // the child lose that flag and survive.
    if ((options.input && ::pipe2(in, O_CLOEXEC) != 0) || ::pipe2(out, O_CLOEXEC) != 0 ||
        (own_error && ::pipe2(err, O_CLOEXEC) != 0)) {
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
            if (fd >= 0)
                ::close(fd);
        }
        // child_ stays empty, so started() is false; there are no readers either, so output() must
        // not be called.
        return;
    }
    // Everything the child needs is made here: it only duplicates and execs.
    // An environment of its own still carries the sanitizers' options the
    // test runs with.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        bool sanitizer = entry.substr(0, entry.find('=')).ends_with("SAN_OPTIONS");
        // Inherited entries that options.env sets again are dropped, so that each such name
        // appears with the caller's value only.
        if ((!options.own_environment || sanitizer) && !Named(entry, options.env))
            env.push_back(entry);
    }
    env.insert(env.end(), options.env.begin(), options.env.end());
    std::vector<char*> args, envp;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Pointers are taken only now that env is complete, as growing the vector could move its
    // strings.
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    child_.emplace(ChildProcess::Fork([&] {
        int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        ::dup2(options.input ? in[0] : null, 0);
        ::dup2(out[1], 1);
        if (options.error == Error::kToOutput)
            ::dup2(out[1], 2);
        else if (own_error)
            ::dup2(err[1], 2);
        else if (options.error == Error::kDiscard)
            ::dup2(null, 2);
        // Runs with the child's streams already in place, so what it prints reaches the pipes.
        if (options.before_exec) {
            if (int status = options.before_exec(); status != 0)
                return status;
        }
        if (options.search_path)
            ::execvpe(args[0], args.data(), envp.data());
        else
            ::execve(args[0], args.data(), envp.data());
        // Reached only if the exec failed; 127 is also what shells report for a command not found.
        return 127;
    }));
    // The parent must drop its copies of the child's ends: while it held a write end, the reader
    // would never see the end of the output.
    for (int fd : {in[0], out[1], err[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
    input_ = in[1];
    output_ = std::make_unique<OutputReader>(out[0]);
    if (own_error)
        error_ = std::make_unique<OutputReader>(err[0]);
}

PipedChild::~PipedChild() {
    CloseInput();
    // The child goes before the readers, whose destructors then stop their threads even if a
    // grandchild still holds a pipe.
    child_.reset();  // killed and reaped
    output_.reset();
    error_.reset();
}

void PipedChild::Type(const std::string& line) {
    std::string text = line + "\n";
    // A failed write closes the input, and later lines are then silently dropped.
    if (input_ >= 0 && ::write(input_, text.data(), text.size()) < 0)
        CloseInput();
}

void PipedChild::CloseInput() {
    if (input_ >= 0)
        ::close(input_);
    input_ = -1;
}

void PipedChild::Signal(int sig) {
    if (child_)
        child_->Kill(sig);
}

int PipedChild::Wait(int seconds) {
    return child_ ? child_->Wait(seconds) : -1;
}

CommandResult RunCommand(const std::vector<std::string>& argv, ChildOptions options, int seconds) {
    options.input = false;
    // Read before options is moved into the child.
    const bool own_error = options.error == ChildOptions::Error::kOwnPipe;
    PipedChild child(argv, std::move(options));
    CommandResult r;
    if (!child.started())
        return r;
    // The reader threads drain the pipes meanwhile, so a child with much output does not block on
    // a full pipe while it is waited for.
    r.status = child.Wait(seconds);
    // Output may still be in the pipe when the child has been reaped, so this waits for its end.
    r.output = child.output().TextAtEnd();
    if (own_error)
        r.error = child.error().TextAtEnd();
    return r;
}

}  // namespace cv::test
