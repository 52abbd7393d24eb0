// What the running session leaves for cvctl status in its session object
// directory: one file "note-NAME" per note, holding its text ("firewall" →
// "off: filters.dat:[_users_]:3: no such user: nosuchuser").
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace cv {

// dir: a session object directory (empty: this user's). An empty text removes the note.
void SetSessionNote(const std::string& dir, const std::string& name, const std::string& text);

// Every note in dir, by name.
std::vector<std::pair<std::string, std::string>> ReadSessionNotes(const std::string& dir);

}  // namespace cv
