/*
 * Copies a log under its lock, counts its lines and reads lines from a file forwards or backwards.
 * CopyUnderLock holds the lock only for the copying, so the copy can then be read at leisure
 * without blocking the log's writer. ReverseLineReader instead opens the log itself and holds the
 * lock just long enough to fix the size it reads back from. Waiting and copying look at the
 * caller's stop flag, so a load can be ended while they run.
 */
#include "logs/log_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/full_io.h"
#include "platform/lock_file.h"

namespace cv::logs {

namespace {

// Bytes per read. It is also the first size of LineReader's buffer and the largest block ReadBack
// fetches.
constexpr size_t kReadSize = 256 * 1024;

// The lock, waited for until stop is set; nullopt when stopped or when the
// lock file cannot be opened.
std::optional<LockFile> TakeLock(const std::string& name, const std::string& dir,
                                 const std::atomic<bool>& stop) {
    while (!stop.load(std::memory_order_relaxed)) {
        bool busy = false;
        std::optional<LockFile> lock = LockFile::TryTake(name, dir, busy);
        // Not taken and not busy means the lock file could not be opened, so waiting longer would
        // not help. While it is busy, the short sleep lets the stop flag be seen soon.
        if (lock || !busy)
            return lock;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
}

// True only when the end of the input was reached. A stop returns false like an error, so that the
// caller discards the partial copy.
bool CopyFile(int in, int out, const std::atomic<bool>& stop) {
    std::vector<char> buf(kReadSize);
    while (!stop.load(std::memory_order_relaxed)) {
        ssize_t n = ReadSome(in, buf.data(), buf.size());
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!WriteAll(out, buf.data(), static_cast<size_t>(n)))
            return false;
    }
    return false;
}

}  // namespace

std::string LogFolderOf(const std::string& install_folder) {
    return install_folder + "/log";
}

std::string DailyTrafficPath(const std::string& install_folder, const LogDate& day) {
    // For the folder "/opt/app" and 7 March 2005 this is "/opt/app/log/20050307.log".
    return LogFolderOf(install_folder) + "/" + day.FileStem() + ".log";
}

// Returns the path of a new temporary file in the log folder, which the caller then has to remove.
// On failure or stop the file is removed here and the result is nullopt.
std::optional<std::string> CopyUnderLock(const std::string& source, const std::string& log_folder,
                                         std::string_view stem, const std::string& lock_name,
                                         const std::string& lock_dir,
                                         const std::atomic<bool>& stop) {
    std::string name = log_folder + "/temp_" + std::string(stem) + ".XXXXXX.log";
    // mkostemps writes the chosen name over the XXXXXX, so it needs a writable, null-terminated
    // buffer. Its 4 is the length of the ".log" that follows them.
    std::vector<char> path(name.begin(), name.end());
    path.push_back('\0');
    UniqueFd out(::mkostemps(path.data(), 4, O_CLOEXEC));
    if (!out)
        return std::nullopt;
    std::string copy(path.data());

    bool ok = false;
    {
        // A lock file that cannot be opened guards nothing: copy without it.
        std::optional<LockFile> lock = TakeLock(lock_name, lock_dir, stop);
        // TakeLock gives nullopt both for a stop and for a lock file that cannot be opened; only
        // this test tells them apart.
        if (!stop.load()) {
            UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
            ok = in && CopyFile(in.get(), out.get(), stop);
        }
    }
    // Some write errors show up only at close, so its result counts too. close stands first in the
    // condition so that it runs even after a failed copy, and release() keeps the descriptor from
    // being closed twice.
    ok = ::close(out.release()) == 0 && ok;
    if (ok)
        return copy;
    ::unlink(copy.c_str());
    return std::nullopt;
}

// Text after the last line feed is not counted: "a\\nb\\nc" gives 2. A file that cannot be opened
// gives 0, and a read error ends the count with what was found so far.
uint64_t CountLineFeeds(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return 0;
    std::vector<char> buf(kReadSize);
    uint64_t count = 0;
    while (true) {
        ssize_t n = ReadSome(fd.get(), buf.data(), buf.size());
        if (n <= 0)
            return count;
        const char* p = buf.data();
        const char* end = p + n;
        while ((p = static_cast<const char*>(std::memchr(p, '\n', end - p)))) {
            ++count;
            ++p;
        }
    }
}

bool LineReader::Open(const std::string& path) {
    fd_ = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    buffer_.assign(kReadSize, '\0');
    begin_ = end_ = 0;
    return fd_.valid();
}

bool LineReader::Fill() {
    // Keep the unfinished line at the front; grow for a line longer than
    // the buffer, up to the longest line; past it the line is dropped up to
    // its line feed.
    if (begin_ > 0) {
        // Moves the bytes a line handed out earlier points to, so a view from Next is good only
        // until the next call.
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == buffer_.size() && end_ >= kLongestLine) {
        skipping_ = true;
        end_ = 0;
    }
    if (end_ == buffer_.size())
        buffer_.resize(buffer_.size() * 2);
    ssize_t n = ReadSome(fd_.get(), buffer_.data() + end_, buffer_.size() - end_);
    if (n <= 0)
        return false;
    end_ += static_cast<size_t>(n);
    return true;
}

// The line includes its line feed. Text at the end of the file without one is not returned.
bool LineReader::Next(std::string_view& line) {
    if (!fd_)
        return false;
    size_t scanned = begin_;
    while (true) {
        const char* at =
            static_cast<const char*>(std::memchr(buffer_.data() + scanned, '\n', end_ - scanned));
        if (at) {
            size_t stop = static_cast<size_t>(at - buffer_.data()) + 1;
            line = std::string_view(buffer_.data() + begin_, stop - begin_);
            begin_ = stop;
            if (!skipping_ && line.size() <= kLongestLine)
                return true;
            skipping_ = false;  // the end of an overlong line: skipped
            scanned = begin_;
            continue;
        }
        size_t pending = end_ - begin_;
        if (!Fill())
            return false;
        scanned = begin_ + pending;
    }
}

// Afterwards buffer_ holds the file's bytes from start_ to end_, an invariant ReadBack and Next
// keep.
bool ReverseLineReader::Open(const std::string& path, const std::string& lock_name,
                             const std::string& lock_dir, const std::atomic<bool>& stop) {
    buffer_.clear();
    start_ = end_ = 0;
    consumed_ = 0;
    struct stat st;
    {
        std::optional<LockFile> lock;
        if (!lock_name.empty())
            lock = TakeLock(lock_name, lock_dir, stop);
        if (stop.load())
            return false;
        // O_NONBLOCK keeps the open from hanging on a FIFO; the S_ISREG test then turns away
        // anything but a regular file.
        fd_ = UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (!fd_ || ::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            fd_.reset();
            return false;
        }
    }
    // The size is taken once, so lines appended later are not read.
    start_ = end_ = static_cast<uint64_t>(st.st_size);
    // Text after the last line feed is no line.
    for (;;) {
        size_t at = buffer_.rfind('\n');
        if (at != std::string::npos) {
            buffer_.resize(at + 1);
            // For the 5 bytes "a\\nb\\nc" the last feed is at 3: "c" is cut off and end_ becomes
            // 4.
            end_ = start_ + at + 1;
            return true;
        }
        buffer_.clear();
        end_ = start_;
        if (!ReadBack())
            return end_ = 0, true;
    }
}

// Puts the block before start_ in front of buffer_. With start_ at 300000 it reads 262144 bytes
// from offset 37856, and the next call reads the remaining 37856 from 0. At the start of the file
// or on a failed read it returns false and changes nothing.
bool ReverseLineReader::ReadBack() {
    if (start_ == 0)
        return false;
    size_t size = static_cast<size_t>(std::min<uint64_t>(start_, kReadSize));
    std::string block(size, '\0');
    ssize_t n = 0;
    for (size_t got = 0; got < size; got += static_cast<size_t>(n)) {
        n = ::pread(fd_.get(), block.data() + got, size - got,
                    static_cast<off_t>(start_ - size + got));
        if (n < 0 && errno == EINTR) {
            n = 0;
            continue;
        }
        if (n <= 0)
            return false;
    }
    start_ -= size;
    buffer_.insert(0, block);
    return true;
}

bool ReverseLineReader::Next(std::string_view& line) {
    if (!fd_)
        return false;
    // The last line given is cut off only now, because the caller's view pointed into buffer_
    // until this call.
    buffer_.resize(buffer_.size() - consumed_);
    end_ -= consumed_;
    consumed_ = 0;
    while (end_ > start_ || (end_ > 0 && ReadBack())) {
        // buffer_ ends with the line feed of the next line to give.
        size_t at =
            buffer_.size() < 2 ? std::string::npos : buffer_.rfind('\n', buffer_.size() - 2);
        // With start_ at 0 no earlier feed can exist, so the line begins at the start of the file.
        if (at != std::string::npos || start_ == 0) {
            size_t from = at == std::string::npos ? 0 : at + 1;
            consumed_ = buffer_.size() - from;
            if (consumed_ <= LineReader::kLongestLine) {
                line = std::string_view(buffer_.data() + from, consumed_);
                return true;
            }
            buffer_.resize(from);  // an overlong line: skipped
            end_ -= consumed_;
            consumed_ = 0;
            continue;
        }
        if (buffer_.size() > LineReader::kLongestLine) {
            // Inside an overlong line: drop what is held of it and read back
            // to the line feed before it.
            buffer_.clear();
            end_ = start_;
            while (buffer_.find('\n') == std::string::npos) {
                buffer_.clear();
                end_ = start_;
                if (!ReadBack())
                    return false;
            }
            // The last feed in this block ends the line before the overlong one; what follows it
            // is that line's beginning and is dropped.
            size_t feed = buffer_.rfind('\n');
            end_ = start_ + feed + 1;
            buffer_.resize(feed + 1);
            continue;
        }
        if (!ReadBack())
            return false;
    }
    return false;
}

}  // namespace cv::logs
