// The main program's profile access: its settings live under the settings
// root, one key per section. Reading creates the root and the section key when
// they are missing, so every section read once exists afterwards. Failures are
// silent: a read gives the default, a write that cannot be stored is dropped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "options/settings_table.h"
#include "platform/registry_store.h"

namespace cv {

class ProgramProfile {
  public:
    // The profile "SOFTWARE\<company>\<application>" of the store's hive.
    ProgramProfile(RegistryStore store, std::string company = kCompanyKey,
                   std::string application = kApplicationKey);
    static ProgramProfile CurrentUser();

    // The stored 32-bit value, or default_value when a key or the value is
    // missing or the value is not a DWORD.
    int Read(std::string_view section, std::string_view name, int default_value) const;
    // Stores value as a DWORD, creating the keys; false when it cannot.
    bool Write(std::string_view section, std::string_view name, int value) const;

    // The same with the setting's place and the main program's default.
    int Read(Setting setting) const;
    bool Write(Setting setting, int value) const;

    const RegistryStore& store() const { return store_; }

  private:
    std::optional<RegistryKeyPath> SectionKey(std::string_view section) const;

    RegistryStore store_;
    RegistryKeyPath root_;
};

}  // namespace cv
