/*
 * Keeps short status texts as single files in the session directory, the note's name following a
 * fixed prefix. Writer and reader resolve the directory through Folder and share the prefix, so
 * both see the same set.
 */
#include "core/driver_interface/session_notes.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "platform/atomic_file.h"
#include "platform/object_dirs.h"

namespace cv {

namespace {

constexpr const char* kPrefix = "note-";

std::string Folder(const std::string& dir) {
    return dir.empty() ? SessionObjectDir() : dir;
}

}  // namespace

void SetSessionNote(const std::string& dir, const std::string& name, const std::string& text) {
    std::string path = JoinPath(Folder(dir), kPrefix + name);
    if (text.empty())
        ::unlink(path.c_str());
    else
        WriteFileAtomically(path, text);
}

std::vector<std::pair<std::string, std::string>> ReadSessionNotes(const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> out;
    std::string folder = Folder(dir);
    // The deleter closes the directory on every way out.
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(folder.c_str()), ::closedir);
    if (!d)
        return out;
    const std::string prefix = kPrefix;
    while (dirent* e = ::readdir(d.get())) {
        std::string name = e->d_name;
        if (name.rfind(prefix, 0) != 0)
            continue;
        // A note removed between the listing and this read is skipped, not returned as empty.
        if (auto text = ReadWholeFile(JoinPath(folder, name)))
            out.emplace_back(name.substr(prefix.size()), *text);
    }
    // readdir gives no fixed order; sorting the pairs orders them by name.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace cv
