#include "logs/log_pruning.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "common/object_names.h"
#include "logs/log_files.h"
#include "platform/atomic_file.h"
#include "platform/full_io.h"
#include "platform/lock_file.h"

namespace cv::logs {

namespace {

std::string_view Left(std::string_view s, size_t n) {
    return s.substr(0, n);
}
std::string_view Right(std::string_view s, size_t n) {
    return s.size() <= n ? s : s.substr(s.size() - n);
}

// A file named like a daily traffic file of the cutoff day or earlier:
// the base name's first four characters are the year, of its last four the
// first two the month and the last two the day, all compared as text.
bool IsPrunedName(std::string_view name, const SplitDateText& cutoff) {
    bool digit = std::any_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
    size_t dot = name.find('.');
    if (!digit || dot == std::string_view::npos)
        return false;
    std::string_view base = name.substr(0, dot);
    std::string_view year = Left(base, 4);
    std::string_view last = Right(base, 4);
    std::string_view month = Left(last, 2);
    std::string_view day = Right(last, 2);
    if (year != cutoff.year)
        return year < cutoff.year;
    if (month != cutoff.month)
        return month < cutoff.month;
    return day <= cutoff.day;
}

// The lines of `content` whose date (from date_of) is on or after the cutoff,
// each with its line end, then any text after the last line feed (a line
// still being written); nullopt when no line is dropped.
std::optional<std::string> KeptLines(
    std::string_view content, const SplitDateText& cutoff,
    const std::function<std::optional<std::string>(std::string_view)>& date_of) {
    std::string kept;
    bool dropped = false;
    size_t begin = 0;
    while (true) {
        size_t lf = content.find('\n', begin);
        if (lf == std::string_view::npos) {
            kept.append(content.substr(begin));
            break;
        }
        std::string_view line = content.substr(begin, lf + 1 - begin);
        begin = lf + 1;
        std::optional<std::string> date = date_of(line);
        if (date && SplitDateParts(*date).split && CompareDate(*date, cutoff)) {
            kept.append(line);
        } else {
            dropped = true;
        }
    }
    if (!dropped)
        return std::nullopt;
    return kept;
}

bool PruneLines(const std::string& path, const SplitDateText& cutoff,
                const std::function<std::optional<std::string>(std::string_view)>& date_of) {
    std::optional<std::string> content = ReadWholeFile(path);
    if (!content)
        return true;  // missing: left missing
    std::optional<std::string> kept = KeptLines(*content, cutoff, date_of);
    return !kept || WriteFileAtomically(path, *kept);
}

std::optional<std::string> SecurityDate(std::string_view line) {
    size_t end = line.find_first_of(" \t");
    if (end == std::string_view::npos)
        return std::nullopt;
    std::string_view token = line.substr(0, end);
    return "20" + std::string(token.substr(0, token.find('-')));
}

std::optional<std::string> EventDate(std::string_view line) {
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos)
        return std::nullopt;
    return std::string(line.substr(0, tab));
}

}  // namespace

bool PruneLogFolder(const std::string& install_folder, const LogDate& today,
                    const std::string& lock_dir) {
    const std::string folder = LogFolderOf(install_folder);
    SplitDateText cutoff;
    SplitDate(today.DaysBefore(kKeptDays).SortText(), cutoff);

    bool ok = true;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (dir) {
        while (dirent* e = ::readdir(dir.get())) {
            std::string_view name = e->d_name;
            if (name == "." || name == ".." || !IsPrunedName(name, cutoff))
                continue;
            struct stat st;
            if (::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(st.st_mode))
                continue;
            if (::unlinkat(::dirfd(dir.get()), e->d_name, 0) != 0)
                ok = false;
        }
    }

    {
        // Its writer appends under the lock; a lock that cannot be opened
        // guards nothing.
        std::optional<LockFile> lock = LockFile::Take(kSecurityLockName, lock_dir);
        ok = PruneLines(folder + "/" + kSecurityLogName, cutoff, SecurityDate) && ok;
    }
    ok = PruneLines(folder + "/" + kEventLogName, cutoff, EventDate) && ok;
    return ok;
}

}  // namespace cv::logs
