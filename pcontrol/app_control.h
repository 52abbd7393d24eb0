// The Application Control list: the program entries of [_main_] with their
// statuses, and the edits of an entry (a status change, a removal) as the
// program-control window and cvctl make them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv::pcontrol {

struct AppControlRow {
    std::string application;  // the path's file name
    std::string path;
    std::string status;  // "Allow", "Block", "Ask" or the value as it stands
};

// The program entries of [_main_] in file order; the caller holds the
// filters lock. Entries are the lines that are neither empty nor comments
// and hold a '='; the default chain (the first line the rule loader takes as
// a chain: no leading '?', a '=') is not a program and is left out. Leading
// '?' characters are removed from path and application. The whole section is
// read, however long.
std::vector<AppControlRow> ReadAppControl(const std::string& filters_path);

// "Allow" for "allowall", "Block" for "denyall", "Ask" for "ask" (case
// ignored); any other value as it stands.
std::string StatusText(std::string_view value);

// The entry line of a status word: path + "=allowall\n" (Allow),
// path + "=denyall\n" (Block), "?" + path + "=ask\n" (Ask); nullopt for any
// other word.
std::optional<std::string> StatusLine(std::string_view word, std::string_view path);

enum class EditResult {
    kChanged,    // filters.dat rewritten
    kUnchanged,  // nothing to do (the status is already the one asked for)
    kNotFound,   // no entry of the program before "[_users_]": file untouched
    kNoLock,     // the filters lock cannot be opened: nothing written
    kFailed,     // the file cannot be opened or rewritten (logged)
};

// Where the edits find the filters lock and what they do without it.
struct EditOptions {
    std::string lock_dir;   // empty: the session object directory
    bool need_lock = true;  // false: a lock that cannot be opened is skipped
};

// ReplaceRule of the window: the program's entry replaced by new_line (with
// its line feed), or removed when new_line is empty, under the filters lock.
// Logs "Cv_PControl: ReplaceRule: Unable to open filters file" on failure.
EditResult ReplaceRule(const std::string& filters_path, std::string_view path,
                       std::string_view new_line, const EditOptions& options);

// A status change from status (as shown) to word ("Allow", "Block", "Ask"):
// nothing when they are equal or either is empty; otherwise the entry is
// rewritten and the event path + " process status is changed to 'WORD'."
// logged.
EditResult ChangeStatus(const std::string& filters_path, std::string_view path,
                        std::string_view status, std::string_view word, const EditOptions& options);

// Removes the program's entry and logs path + " process is removed from
// Program Control.".
EditResult RemoveProgram(const std::string& filters_path, std::string_view path,
                         const EditOptions& options);

}  // namespace cv::pcontrol
