// Files of the log folder as the viewer reads them: where each log lives,
// the temporary copies of the live files, line counting and line reading.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "logs/log_dates.h"
#include "platform/unique_fd.h"

namespace cv::logs {

inline constexpr const char* kSecurityLogName = "security.log";
inline constexpr const char* kEventLogName = "event.log";

// install folder + "/log".
std::string LogFolderOf(const std::string& install_folder);
// install folder + "/log/YYYYMMDD.log".
std::string DailyTrafficPath(const std::string& install_folder, const LogDate& day);

// Copies `source`, holding the lock `lock_name` (in lock_dir; empty: the
// session object directory) only while it copies, to a new file of the log
// folder named "temp_" + stem + ".XXXXXX.log", unique to this copy. The lock
// is waited for only until `stop` is set. nullopt when the copy failed or was
// stopped; no partial copy is left. A lock that cannot be opened is not
// waited for.
std::optional<std::string> CopyUnderLock(const std::string& source, const std::string& log_folder,
                                         std::string_view stem, const std::string& lock_name,
                                         const std::string& lock_dir,
                                         const std::atomic<bool>& stop);

// Line feeds in a file; 0 when it cannot be read.
uint64_t CountLineFeeds(const std::string& path);

// Reads a file line by line; each line includes its line feed, and text
// after the last line feed is no line.
class LineReader {
  public:
    // A longer line is skipped, so that memory stays bounded whatever the
    // file holds (no line of a log comes near it).
    static constexpr size_t kLongestLine = 64 * 1024;

    bool Open(const std::string& path);
    // The next line; false at the end of the file or on a read error. The
    // view lives until the next call.
    bool Next(std::string_view& line);

  private:
    bool Fill();

    UniqueFd fd_;
    std::string buffer_;
    size_t begin_ = 0;       // first unread byte of buffer_
    size_t end_ = 0;         // end of the bytes read into buffer_
    bool skipping_ = false;  // inside a line longer than kLongestLine
};

// Reads a file's lines from its last to its first, in bounded memory, with
// no copy of it: the end is fixed when the file is opened (taken under its
// writer's lock, so it falls between two lines), and what is appended later
// is not read; a rewrite renames a new file over it, so the open one stays
// as it was. Each line includes its line feed; text after the last line
// feed is no line; a line longer than LineReader::kLongestLine is skipped.
class ReverseLineReader {
  public:
    // lock_name empty: no lock is taken. Only a regular file is opened.
    bool Open(const std::string& path, const std::string& lock_name, const std::string& lock_dir,
              const std::atomic<bool>& stop);
    // The line before the last one given; false at the start of the file or
    // on a read error. The view lives until the next call.
    bool Next(std::string_view& line);

  private:
    // Prepends the block before start_; false at the start or on an error.
    bool ReadBack();

    UniqueFd fd_;
    std::string buffer_;  // the file's bytes [start_, end_)
    uint64_t start_ = 0;
    uint64_t end_ = 0;     // just after a line feed, or 0
    size_t consumed_ = 0;  // bytes at the end of buffer_ already given as lines
};

}  // namespace cv::logs
