/*
 * Keeps the list as plain text and edits it by reading it whole, changing the copy in memory and
 * writing everything back. Two overlapping edits could therefore lose one, so the caller's lock
 * must span the entire call.
 */
#include "cli/unattended_list.h"

#include <algorithm>

#include "platform/atomic_file.h"
#include "platform/full_io.h"
#include "platform/object_dirs.h"

namespace cv::cli {

namespace {

bool Write(const std::string& install_dir, const std::vector<std::string>& paths) {
    std::string text;
    for (const auto& p : paths)
        text += p + "\n";
    return WriteFileAtomically(JoinPath(install_dir, kUnattendedListName), text);
}

}  // namespace

std::vector<std::string> ReadUnattendedList(const std::string& install_dir) {
    std::vector<std::string> paths;
    // A file that cannot be read counts as an empty list.
    std::string text = ReadWholeFile(JoinPath(install_dir, kUnattendedListName)).value_or("");
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        // Empty lines are skipped: "/a\n\n/b" gives "/a" at 0, nothing at 3, then "/b" at 4, whose
        // missing newline is taken as the text's end.
        if (end > at)
            paths.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return paths;
}

bool AddToUnattendedList(const std::string& install_dir, const std::string& path) {
    auto paths = ReadUnattendedList(install_dir);
    // An already listed path succeeds without a rewrite.
    if (std::find(paths.begin(), paths.end(), path) != paths.end())
        return true;
    paths.push_back(path);
    return Write(install_dir, paths);
}

bool RemoveFromUnattendedList(const std::string& install_dir, const std::string& path) {
    auto paths = ReadUnattendedList(install_dir);
    if (std::erase(paths, path) == 0)
        return false;
    return Write(install_dir, paths);
}

}  // namespace cv::cli
