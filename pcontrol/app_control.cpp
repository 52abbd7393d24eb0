/*
 * Lists the program entries of the filters file for display and writes changed entries back.
 * StatusText and StatusLine are the two directions of one mapping between the words shown and the
 * values stored. ChangeStatus and RemoveProgram both go through ReplaceRule, which takes the
 * filters lock and turns the outcome of the file edit into an EditResult; they log an event only
 * when the file really changed.
 */
#include "pcontrol/app_control.h"

#include <strings.h>

#include "common/object_names.h"
#include "core/driver_interface/filters_file.h"
#include "core/driver_interface/program_entries.h"
#include "platform/lock_file.h"
#include "platform/log_service.h"
#include "platform/profile_file.h"

namespace cv::pcontrol {

namespace {

constexpr const char* kReplaceError = "Cv_PControl: ReplaceRule: Unable to open filters file";
// Big enough for any [_main_]: the list never hides an entry that did not fit.
constexpr size_t kWholeSection = size_t{1} << 30;

// The size test comes first: string_view data need not end in a null, and with equal sizes
// strncasecmp stays inside both views.
bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::vector<AppControlRow> ReadAppControl(const std::string& filters_path) {
    std::vector<AppControlRow> rows;
    bool default_chain_seen = false;
    for (const std::string& line : GetProfileSection(filters_path, kMainSection, kWholeSection)) {
        if (line.empty() || line[0] == ';')
            continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        // Only the first entry without a leading '?' is skipped, so a '?' entry that stands before
        // the default chain is still listed as a program.
        if (!default_chain_seen && line[0] != '?') {
            default_chain_seen = true;
            continue;
        }
        // "?/usr/bin/curl=ask" gives the path "/usr/bin/curl", the application "curl" and the
        // status "Ask". A name made only of '?' becomes empty.
        std::string path = line.substr(0, eq);
        size_t first = path.find_first_not_of('?');
        path.erase(0, first == std::string::npos ? path.size() : first);
        size_t slash = path.find_last_of('/');
        std::string application = slash == std::string::npos ? path : path.substr(slash + 1);
        rows.push_back({std::move(application), std::move(path), StatusText(line.substr(eq + 1))});
    }
    return rows;
}

std::string StatusText(std::string_view value) {
    if (EqualNoCase(value, "allowall"))
        return "Allow";
    if (EqualNoCase(value, "denyall"))
        return "Block";
    if (EqualNoCase(value, "ask"))
        return "Ask";
    return std::string(value);
}

std::optional<std::string> StatusLine(std::string_view word, std::string_view path) {
    std::string p(path);
    if (word == "Allow")
        return p + "=allowall\n";
    if (word == "Block")
        return p + "=denyall\n";
    if (word == "Ask")
        return "?" + p + "=ask\n";
    return std::nullopt;
}

EditResult ReplaceRule(const std::string& filters_path, std::string_view path,
                       std::string_view new_line, const EditOptions& options) {
    // Held until the return, so the whole edit runs under it.
    auto lock = LockFile::Take(kFiltersLockName, options.lock_dir);
    if (!lock && options.need_lock)
        return EditResult::kNoLock;
    switch (EditProgramEntry(filters_path, path, new_line)) {
        case EntryEdit::kChanged:
            return EditResult::kChanged;
        // An entry refused as invalid is reported like a missing one, and neither is logged as an
        // error.
        case EntryEdit::kNotFound:
        case EntryEdit::kInvalid:
            return EditResult::kNotFound;
        case EntryEdit::kUnreadable:
        case EntryEdit::kUnwritable:
            break;
    }
    LogError(kReplaceError);
    return EditResult::kFailed;
}

EditResult ChangeStatus(const std::string& filters_path, std::string_view path,
                        std::string_view status, std::string_view word,
                        const EditOptions& options) {
    auto line = StatusLine(word, path);
    // An unknown word has no entry line, so it ends here before the lock or the file is touched.
    if (!line || status.empty() || status == word || path.empty())
        return EditResult::kUnchanged;
    EditResult result = ReplaceRule(filters_path, path, *line, options);
    if (result == EditResult::kChanged)
        LogEvent(std::string(path) + " process status is changed to '" + std::string(word) + "'.");
    return result;
}

EditResult RemoveProgram(const std::string& filters_path, std::string_view path,
                         const EditOptions& options) {
    if (path.empty())
        return EditResult::kUnchanged;
    // The empty new line is what makes this a removal.
    EditResult result = ReplaceRule(filters_path, path, {}, options);
    if (result == EditResult::kChanged)
        LogEvent(std::string(path) + " process is removed from Program Control.");
    return result;
}

}  // namespace cv::pcontrol
