/*
 * Edits the program entries of the filters file as text: the file is read whole, split into lines,
 * and collected again in a head (before the point of the edit) and a tail (after it), which are
 * then written back atomically around the entry. The scan for a program's entry stops at the users
 * header, so what follows it is copied line by line. AddProcess and ReplaceRule hold the filters
 * lock from before the read until after the write; EditProgramEntry leaves that to its caller.
 */
#include "core/driver_interface/program_entries.h"

#include <fcntl.h>

#include <optional>
#include <vector>

#include "common/object_names.h"
#include "platform/atomic_file.h"
#include "platform/full_io.h"
#include "platform/lock_file.h"
#include "platform/log_service.h"
#include "platform/unique_fd.h"

namespace cv {

namespace {

constexpr const char* kAddCreateError = "AddProcess:  Unable to create filters file";
constexpr const char* kAddWriteError = "AddProcess:  Unable to open filters file";
constexpr const char* kAddEntryError = "AddProcess:  Invalid entry";
constexpr const char* kReplaceError =
    "Corvane: CProcessInfo: ReplaceRule: unable to open filters file \n";
constexpr const char* kReplaceEntryError = "Corvane: CProcessInfo: ReplaceRule: invalid entry \n";
constexpr std::string_view kUsersHeader = "[_users_]";

// The file's content, the file created when missing; nullopt when it cannot
// be opened or read.
std::optional<std::string> OpenAndRead(const std::string& path) {
    // O_CREAT with read-only access makes a missing file an empty one, so callers see empty
    // content rather than a failure.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!fd)
        return std::nullopt;
    return ReadToEnd(fd.get());
}

// Lines end at a line feed, which is not part of the line; text after the
// last line feed is a last line too.
std::vector<std::string_view> Lines(std::string_view content) {
    // The views point into content, which must outlive them. "a\n\nb" gives "a", "" and "b"; a
    // final line feed adds no empty line after it.
    std::vector<std::string_view> out;
    while (!content.empty()) {
        size_t lf = content.find('\n');
        out.push_back(content.substr(0, lf));
        if (lf == std::string_view::npos)
            break;
        content.remove_prefix(lf + 1);
    }
    return out;
}

char Upper(char c) {
    // Only ASCII letters are folded, whatever the locale; other bytes of a path must match
    // exactly.
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Upper(a[i]) != Upper(b[i]))
            return false;
    }
    return true;
}

void StripTrailingLineFeeds(std::string& s) {
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
}

// The program an entry line names: its key without blanks at either end
// and without leading '?' characters.
std::string_view EntryProgram(std::string_view line) {
    std::string_view key = line.substr(0, line.find('='));
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!key.empty() && blank(key.front()))
        key.remove_prefix(1);
    while (!key.empty() && blank(key.back()))
        key.remove_suffix(1);
    while (!key.empty() && key.front() == '?')
        key.remove_prefix(1);
    return key;
}

bool HasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

bool AddProcess(const std::string& filters_path, std::string_view entry,
                const std::string& lock_dir) {
    if (HasLineBreak(entry)) {
        LogError(kAddEntryError);
        return false;
    }
    // Held until the function returns, so that no other holder of the lock can change the file
    // between the read and the rewrite.
    auto lock = LockFile::Take(kFiltersLockName, lock_dir);
    auto content = OpenAndRead(filters_path);
    if (!content) {
        LogError(kAddCreateError);
        return false;
    }
    std::string head, tail;
    bool inserted = false;
    for (std::string_view line : Lines(*content)) {
        if (inserted) {
            tail.append(line).append("\n");
        } else if (line.empty()) {
            continue;
        } else if (EqualNoCase(line, entry)) {
            return true;  // present already: the file stays as it is
        } else if (line.find(kUsersHeader) != std::string_view::npos) {
            // Leaves exactly one line feed after the last line kept, then adds the entry. With
            // "[_main_]\n/a=ask\n" in head the result is "[_main_]\n/a=ask\n?/b=ask\n", and the
            // line feed put between head and tail at the write makes the empty line before the
            // header.
            StripTrailingLineFeeds(head);
            head.append("\n").append(entry).append("\n");
            tail.append(line).append("\n");
            inserted = true;
        } else {
            head.append(line).append("\n");
        }
    }
    if (!WriteFileAtomically(filters_path, head + "\n" + tail)) {
        LogError(kAddWriteError);
        return false;
    }
    return true;
}

bool ReplaceRule(const std::string& filters_path, std::string_view program_path,
                 std::string_view entry, const std::string& lock_dir) {
    // The entry is pasted between head and tail as it is, so it must be exactly one line with its
    // line feed; otherwise the next line would join it or extra lines would enter the file.
    if (HasLineBreak(program_path) || program_path.empty() || entry.empty() ||
        entry.back() != '\n' || HasLineBreak(entry.substr(0, entry.size() - 1))) {
        LogError(kReplaceEntryError);
        return false;
    }
    auto lock = LockFile::Take(kFiltersLockName, lock_dir);
    auto content = OpenAndRead(filters_path);
    if (!content) {
        LogError(kReplaceError);
        return false;
    }
    std::string head, tail;
    bool found = false;
    for (std::string_view line : Lines(*content)) {
        if (found) {
            // A line without '=' is its own key, so the section header has to be excluded or a
            // program path of that same text would replace it.
            tail.append(line).append("\n");
        } else if (!EqualNoCase(line, "[_main_]") &&
                   EqualNoCase(EntryProgram(line), program_path)) {
            found = true;  // the entry is replaced in place
        } else if (line.find(kUsersHeader) != std::string_view::npos) {
            // No entry was found before the header, so the new one goes here. Empty lines at the
            // end of head are dropped, and the line feed at the start of tail puts one back
            // between the entry and the header.
            StripTrailingLineFeeds(head);
            head.append("\n");
            tail.append("\n").append(line).append("\n");
            found = true;
        } else {
            head.append(line).append("\n");
        }
    }
    // When neither an entry nor the header was met, tail is empty and the entry becomes the last
    // line. Only the first matching entry is replaced; later ones are in tail.
    if (!WriteFileAtomically(filters_path, head + std::string(entry) + tail)) {
        LogError(kReplaceError);
        return false;
    }
    return true;
}

EntryEdit EditProgramEntry(const std::string& filters_path, std::string_view program_path,
                           std::string_view entry) {
    bool entry_ok =
        entry.empty() || (entry.back() == '\n' && !HasLineBreak(entry.substr(0, entry.size() - 1)));
    if (HasLineBreak(program_path) || program_path.empty() || !entry_ok)
        return EntryEdit::kInvalid;
    auto content = OpenAndRead(filters_path);
    if (!content)
        return EntryEdit::kUnreadable;
    std::string head, tail;
    bool found = false, users = false;
    for (std::string_view line : Lines(*content)) {
        // Either flag ends the search: after a match a second entry of the program is kept, and
        // past the header a line with the same key is not touched.
        if (found || users) {
            tail.append(line).append("\n");
        } else if (line.find(kUsersHeader) != std::string_view::npos) {
            users = true;
            // Unlike in ReplaceRule, a line must contain '=' to be an entry, which also rules out
            // a plain section header.
            tail.append(line).append("\n");
        } else if (line.find('=') != std::string_view::npos &&
                   EqualNoCase(EntryProgram(line), program_path)) {
            found = true;
        } else {
            head.append(line).append("\n");
        }
    }
    // A file that did not exist ends here too, since reading it gave empty content.
    if (!found)
        return EntryEdit::kNotFound;
    if (!WriteFileAtomically(filters_path, head + std::string(entry) + tail))
        return EntryEdit::kUnwritable;
    return EntryEdit::kChanged;
}

}  // namespace cv
