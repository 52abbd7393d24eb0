#include "logs/log_loader.h"

#include <unistd.h>

#include <chrono>

#include "common/object_names.h"
#include "logs/log_files.h"
#include "logs/log_lines.h"

namespace cv::logs {

namespace {

// A batch is handed on after this long, so that the first rows show at
// once and the percentage moves, or when it holds this many rows.
constexpr auto kBatchInterval = std::chrono::milliseconds(20);
constexpr size_t kBatchRows = 32768;
// Lines read between two looks at the clock.
constexpr uint64_t kClockEvery = 256;

// Removes the temporary copies however the load ends.
struct TempCopies {
    std::vector<std::string> paths;
    ~TempCopies() {
        for (const std::string& p : paths)
            ::unlink(p.c_str());
    }
};

}  // namespace

SplitDateText LogLoader::Cutoff() const {
    SplitDateText cutoff;
    SplitDate(options_.today.DaysBefore(options_.period_days).SortText(), cutoff);
    return cutoff;
}

std::vector<LoadFile> LogLoader::LiveFiles() const {
    const std::string folder = LogFolderOf(options_.install_folder);
    std::vector<LoadFile> files;
    switch (options_.kind) {
        case LogKind::kTraffic:
            for (int k = options_.period_days; k >= 0; --k) {
                LogDate day = options_.today.DaysBefore(k);
                files.push_back({DailyTrafficPath(options_.install_folder, day), day.ColumnText()});
            }
            break;
        case LogKind::kSecurity:
            files.push_back({folder + "/" + kSecurityLogName, {}});
            break;
        case LogKind::kEvent:
            files.push_back({folder + "/" + kEventLogName, {}});
            break;
    }
    return files;
}

bool LogLoader::Run(LoadSink& sink, const std::atomic<bool>& stop) {
    using Clock = std::chrono::steady_clock;
    const std::string folder = LogFolderOf(options_.install_folder);
    std::vector<LoadFile> files = LiveFiles();
    TempCopies copies;

    // Today's traffic file and security.log are read from a copy made under
    // their lock, so their writers go on while the copy is read.
    if (options_.kind != LogKind::kEvent) {
        bool traffic = options_.kind == LogKind::kTraffic;
        std::optional<std::string> copy = CopyUnderLock(
            files.back().path, folder, traffic ? options_.today.FileStem() : "security",
            traffic ? kTrafficLockName : kSecurityLockName, options_.lock_dir, stop);
        if (copy) {
            copies.paths.push_back(*copy);
            files.back().path = *copy;
        }
    }
    if (stop.load())
        return false;

    const SplitDateText cutoff = Cutoff();
    uint64_t lines_total = 0;
    for (const LoadFile& f : files)
        lines_total += CountLineFeeds(f.path);
    if (stop.load())
        return false;
    sink.Started(lines_total);

    uint64_t lines_read = 0;
    bool shown = false;  // the first rows go out as soon as there are any
    LogRow row;
    for (const LoadFile& f : files) {
        LineReader reader;
        if (!reader.Open(f.path))
            continue;
        sink.FileOpened();
        LogRows batch;
        Clock::time_point last = Clock::now();
        std::string_view line;
        while (reader.Next(line)) {
            if (stop.load(std::memory_order_relaxed))
                return false;
            ++lines_read;
            if (ReadLogLine(options_.kind, line, f.date, cutoff, row))
                batch.Append(row);
            if (lines_read % kClockEvery == 0 &&
                ((!shown && !batch.empty()) || batch.size() >= kBatchRows ||
                 Clock::now() - last >= kBatchInterval)) {
                shown = shown || !batch.empty();
                sink.Rows(std::move(batch), lines_read);
                batch = LogRows();
                last = Clock::now();
            }
        }
        if (stop.load())
            return false;
        sink.Rows(std::move(batch), lines_read);
        sink.FileClosed();
    }
    return true;
}

LogRows LoadAllRows(const LoadOptions& options) {
    struct Collect : LoadSink {
        LogRows all;
        void Started(uint64_t total) override { all.Reserve(total); }
        void FileOpened() override {}
        void Rows(LogRows rows, uint64_t) override { all.TakeRows(std::move(rows)); }
        void FileClosed() override {}
    } sink;
    std::atomic<bool> stop{false};
    LogLoader(options).Run(sink, stop);
    return std::move(sink.all);
}

bool ForEachRowNewestFirst(const LoadOptions& options,
                           const std::function<void(const LogRow&)>& row,
                           const std::atomic<bool>& stop) {
    LogLoader loader(options);
    const SplitDateText cutoff = loader.Cutoff();
    std::vector<LoadFile> files = loader.LiveFiles();
    const char* lock = options.kind == LogKind::kTraffic    ? kTrafficLockName
                       : options.kind == LogKind::kSecurity ? kSecurityLockName
                                                            : "";
    LogRow read;
    for (size_t i = files.size(); i-- > 0;) {
        ReverseLineReader reader;
        // Only the newest file is still written to.
        bool live = i + 1 == files.size();
        if (!reader.Open(files[i].path, live ? lock : "", options.lock_dir, stop))
            continue;
        std::string_view line;
        while (reader.Next(line)) {
            if (stop.load(std::memory_order_relaxed))
                return false;
            if (ReadLogLine(options.kind, line, files[i].date, cutoff, read))
                row(read);
        }
    }
    return !stop.load();
}

}  // namespace cv::logs
