// The machine's list of programs started at logon: one XDG autostart file
// "<name>.desktop" per entry in the autostart folder. The folder is the list
// (it is opened, never created); a file's presence is the entry's presence
// and its Exec line holds the entry's data, the program to start. Entry
// names compare without regard to case, as the files are looked up.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cv {

class AutostartEntry {
  public:
    AutostartEntry(std::string folder, std::string name);

    // The first folder of XDG_CONFIG_DIRS followed by "/autostart"
    // (default /etc/xdg/autostart).
    static std::string SystemFolder();

    const std::string& folder() const { return folder_; }
    const std::string& name() const { return name_; }

    // The entry's data; nullopt when the folder or the entry is missing or
    // cannot be read.
    std::optional<std::string> Read() const;
    // Creates or replaces the entry in an existing folder. false when the
    // folder is missing or not writable, or the name cannot name a file.
    bool Write(std::string_view data) const;
    // true when the entry existed and is gone.
    bool Remove() const;

    // The Exec value that starts `program` as one argument, and back.
    static std::string EncodeExec(std::string_view program);
    static std::string DecodeExec(std::string_view exec);

  private:
    // Path of the existing file for this entry (exact name first, then any
    // case), or nullopt.
    std::optional<std::string> ExistingFile() const;
    bool ValidName() const;

    std::string folder_;
    std::string name_;
};

}  // namespace cv
