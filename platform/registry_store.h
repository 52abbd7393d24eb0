// A registry hive kept as one REGEDIT4 text file. Every change is a
// read-modify-write under the hive's lock (a lock file beside it, flock): the
// file is read afresh under the lock, changed and rewritten atomically, so
// several processes can change one hive at once without losing each other's
// values. Reads take no lock: a rewrite is a rename, never a partial file.
//
// A file that cannot be parsed reads as an empty hive; it is renamed aside
// ("<file>.damaged-<local time>") before anything replaces it, and one error
// names both files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry_hive.h"

namespace cv {

inline constexpr const char* kCurrentUserRoot = "HKEY_CURRENT_USER";
inline constexpr const char* kCurrentUserHiveFile = "Corvane.reg";

class RegistryStore {
  public:
    RegistryStore(std::string root_name, std::string path);

    // The current user's hive: $CV_REGISTRY_DIR/Corvane.reg, else
    // $XDG_CONFIG_HOME/Velmora/Corvane.reg (XDG_CONFIG_HOME: ~/.config).
    static RegistryStore CurrentUser();

    const std::string& path() const { return path_; }
    const std::string& root_name() const { return root_name_; }

    // The hive as stored now; empty when the file is missing, unreadable or
    // damaged.
    RegistryHive Load() const;

    // Under the lock: reads the file afresh, lets edit change the hive (edit
    // returns whether it changed anything) and rewrites the file when it did.
    // false when the folder, the lock, the read or the write fails; the file
    // is then as it was.
    bool Update(const std::function<bool(RegistryHive&)>& edit) const;

    // Key paths as ParseRegistryKeyPath takes them; an invalid path is a
    // missing key.
    bool KeyExists(std::string_view key) const;
    std::optional<RegistryValue> QueryValue(std::string_view key, std::string_view name) const;
    // A DWORD value; nullopt when the key or the value is missing or the value
    // is a string.
    std::optional<uint32_t> QueryDword(std::string_view key, std::string_view name) const;
    // Creates the key and its missing parents; true when it exists afterwards.
    bool CreateKey(std::string_view key) const;
    // Stores into an existing key; false when the key is missing or the
    // store fails.
    bool SetValue(std::string_view key, RegistryValue value) const;
    // true when the value existed and is gone.
    bool DeleteValue(std::string_view key, std::string_view name) const;

  private:
    // Reads and parses under the lock, moving a damaged file aside; nullopt
    // when the file cannot be read or a damaged one cannot be kept.
    std::optional<RegistryHive> LoadLocked() const;

    std::string root_name_;
    std::string path_;
};

}  // namespace cv
