// PopUps.dat: the banned pop-up titles and URLs, one entry per line, each
// ended by a line feed. Every reader and writer holds cv_popups_event.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cv::popups {

inline constexpr const char* kPopUpFileName = "PopUps.dat";
// The longest entry the writer's 100-byte line takes with its line feed and
// terminating zero.
inline constexpr size_t kMaxPopUpEntry = 98;

// install folder + "/PopUps.dat".
std::string PopUpFilePath(const std::string& install_folder);

// Lines up to each line feed, trailing blanks, tabs and carriage returns
// removed; empty lines stay; text after the last line feed is not an entry.
std::vector<std::string> ParsePopUpEntries(std::string_view bytes);
// Every entry followed by a line feed.
std::string FormatPopUpEntries(const std::vector<std::string>& entries);
// An entry as the editor adds it: trimmed at both ends, its trailing '%'
// characters replaced by exactly one. Empty when nothing is left to add.
std::string NormalisePopUpEntry(std::string_view text);

enum class PopUpFileResult {
    kDone,
    kNoLock,      // cv_popups_event cannot be opened: the file is not touched
    kOpenFailed,  // the file cannot be opened (read) or created (write)
};

// Reads the entries under the lock; a missing file is created empty. The
// lock lives in lock_dir (the session object directory when empty).
PopUpFileResult ReadPopUpFile(const std::string& path, const std::string& lock_dir,
                              std::vector<std::string>& entries);
// Rewrites the file with the entries under the lock, atomically.
PopUpFileResult WritePopUpFile(const std::string& path, const std::string& lock_dir,
                               const std::vector<std::string>& entries);

}  // namespace cv::popups
