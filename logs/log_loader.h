// One load of a view: the files of the kind and period, their line count,
// then every line turned into rows, handed on in batches. The loader runs on
// the thread that calls Run (the viewer's worker thread, or cvctl's only
// thread) and can be stopped at any line; it holds a lock only while it
// copies a live file, and removes its temporary copies before Run returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "logs/log_dates.h"
#include "logs/log_kind.h"
#include "logs/log_lines.h"
#include "logs/log_rows.h"

namespace cv::logs {

struct LoadOptions {
    std::string install_folder;
    std::string lock_dir;  // where the lock files live; empty: the session object directory
    LogKind kind = LogKind::kSecurity;
    int period_days = 5;
    LogDate today;
};

// A file of a load and the date its traffic lines carry ("%m/%d/%Y").
struct LoadFile {
    std::string path;
    std::string date;
};

// What a load reports, in this order: Started once, then per file that
// opens FileOpened, Rows (batches, never empty of progress), FileClosed.
class LoadSink {
  public:
    virtual ~LoadSink() = default;
    virtual void Started(uint64_t lines_total) = 0;
    virtual void FileOpened() = 0;
    // Rows read since the last batch, oldest first, and the lines seen so far.
    virtual void Rows(LogRows rows, uint64_t lines_read) = 0;
    virtual void FileClosed() = 0;
};

class LogLoader {
  public:
    explicit LogLoader(LoadOptions options) : options_(std::move(options)) {}

    // The whole load; false when stop was set before it ended.
    bool Run(LoadSink& sink, const std::atomic<bool>& stop);

    // The cutoff of the load: today moved back by the period.
    SplitDateText Cutoff() const;
    // The files read, oldest first, live files where no copy is made.
    std::vector<LoadFile> LiveFiles() const;

  private:
    LoadOptions options_;
};

// Every row of one load, oldest first (the order they were read in).
LogRows LoadAllRows(const LoadOptions& options);

// The rows of one load, newest first, one at a time and in bounded memory
// whatever the size of the files (no copy is made: each file is read back
// from the end it has when it is opened). The row's texts live until the
// next call. False when stop was set before the end.
bool ForEachRowNewestFirst(const LoadOptions& options,
                           const std::function<void(const LogRow&)>& row,
                           const std::atomic<bool>& stop);

}  // namespace cv::logs
