// The two line edits of [_main_] made for remembered prompt answers. Both take
// the filters lock themselves (waiting without limit; a lock that cannot be
// opened is skipped, the edit goes ahead) and rewrite filters.dat atomically.
// They rely on the file's order: [_main_] first, immediately followed by
// [_users_]; entries go just before the "[_users_]" line.
#pragma once

#include <string>
#include <string_view>

namespace cv {

// Inserts entry ('?' + path + "=ask", without line feed) before "[_users_]",
// one empty line between them, unless a line equal to it (case ignored)
// comes first; empty lines before "[_users_]" are dropped. Logs
// "AddProcess:  Unable to create filters file" when the file cannot be
// opened, "AddProcess:  Unable to open filters file" when it cannot be
// rewritten; an entry with a line break is refused.
bool AddProcess(const std::string& filters_path, std::string_view entry,
                const std::string& lock_dir = {});

// Replaces the program's entry before "[_users_]" by entry (path +
// "=allowall\n" or "=denyall\n", ending with its line feed), or inserts it
// before "[_users_]" with one empty line between them, or appends it when
// there is no "[_users_]". A line is the program's entry when its key, without
// leading '?' characters, equals program_path with case ignored. Logs
// "Corvane: CProcessInfo: ReplaceRule: unable to open filters file \n" when
// the file cannot be opened or rewritten; a path or entry with a line break
// (other than the entry's final line feed) is refused.
bool ReplaceRule(const std::string& filters_path, std::string_view program_path,
                 std::string_view entry, const std::string& lock_dir = {});

// The program-control window's edit of an existing entry: the first line
// before "[_users_]" that is the program's entry (the key rule above) is
// replaced by entry (ending with its line feed), or removed when entry is
// empty; every other line stays as it was. Nothing is written when there is
// no such line. The caller holds the filters lock.
enum class EntryEdit { kChanged, kNotFound, kUnreadable, kUnwritable, kInvalid };
EntryEdit EditProgramEntry(const std::string& filters_path, std::string_view program_path,
                           std::string_view entry);

}  // namespace cv
