#include "popups/popup_file.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/object_names.h"
#include "platform/atomic_file.h"
#include "platform/full_io.h"
#include "platform/lock_file.h"
#include "platform/object_dirs.h"
#include "platform/refused_file.h"
#include "platform/unique_fd.h"

namespace cv::popups {

namespace {

bool IsTrailingBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The whole file, created empty when it does not exist.
std::optional<std::string> ReadOrCreate(const std::string& path) {
    UniqueFd made(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0664));
    std::string why;
    auto content = ReadRegularFile(path, kConfigFileLimit, &why);
    if (!content && (errno == EINVAL || errno == EFBIG))
        ReportRefusedFile(why);
    return content;
}

}  // namespace

std::string PopUpFilePath(const std::string& install_folder) {
    return JoinPath(install_folder, kPopUpFileName);
}

std::vector<std::string> ParsePopUpEntries(std::string_view bytes) {
    std::vector<std::string> entries;
    size_t start = 0;
    // Only text closed by a line feed counts: "A \nB\nC" gives "A" and "B", and the unfinished "C"
    // is dropped.
    for (size_t lf; (lf = bytes.find('\n', start)) != std::string_view::npos; start = lf + 1) {
        std::string_view line = bytes.substr(start, lf - start);
        while (!line.empty() && IsTrailingBlank(line.back()))
            line.remove_suffix(1);
        entries.emplace_back(line);
    }
    return entries;
}

std::string FormatPopUpEntries(const std::vector<std::string>& entries) {
    std::string out;
    for (const std::string& e : entries) {
        out += e;
        out += '\n';
    }
    return out;
}

// Blanks are trimmed before the '%' characters are stripped, so a blank in front of them stays:
// "Buy now %%" becomes "Buy now %".
std::string NormalisePopUpEntry(std::string_view text) {
    while (!text.empty() && IsTrailingBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsTrailingBlank(text.back()))
        text.remove_suffix(1);
    if (text.empty())
        return {};
    while (!text.empty() && text.back() == '%')
        text.remove_suffix(1);
    return std::string(text) + '%';
}

PopUpFileResult ReadPopUpFile(const std::string& path, const std::string& lock_dir,
                              std::vector<std::string>& entries) {
    std::optional<LockFile> lock = LockFile::Take(kPopupsLockName, lock_dir);
    if (!lock)
        return PopUpFileResult::kNoLock;
    std::optional<std::string> bytes = ReadOrCreate(path);
    if (!bytes)
        return PopUpFileResult::kOpenFailed;
    entries = ParsePopUpEntries(*bytes);
    return PopUpFileResult::kDone;
}

PopUpFileResult WritePopUpFile(const std::string& path, const std::string& lock_dir,
                               const std::vector<std::string>& entries) {
    std::optional<LockFile> lock = LockFile::Take(kPopupsLockName, lock_dir);
    if (!lock)
        return PopUpFileResult::kNoLock;
    if (!WriteFileAtomically(path, FormatPopUpEntries(entries)))
        return PopUpFileResult::kOpenFailed;
    return PopUpFileResult::kDone;
}

}  // namespace cv::popups
