// The settings rules of the options library's five static operations. Keys
// are opened, never created; every failure is silent.
//
// GetRegInt reads "SOFTWARE\Velmora" then "Corvane\<section>" and gives 2 for
// a missing value named exactly "level", else 1. SetRegInt stores only into
// an existing key. The string operations act on the machine's start-up list:
// GetRegString answers "success" when the "Corvane" entry exists and its data
// fits 1024 bytes, else "failure".
#pragma once

#include <string>

#include "platform/registry_store.h"

namespace cv {

inline constexpr size_t kStartupQueryBuffer = 1024;
inline constexpr const char* kProgramExecutable = "corvane";

// The start-up entry's data: the program file in the install folder.
std::string StartupProgramPath(const std::string& install_folder);

class OptionSettings {
  public:
    OptionSettings(RegistryStore store, std::string startup_folder);
    // The current user's hive and the system autostart folder.
    static OptionSettings CurrentUser();

    int GetRegInt(const std::string& section, const std::string& name) const;
    void SetRegInt(const std::string& section, const std::string& name, int value) const;
    std::string GetRegString() const;
    void SetRegString(const std::string& name, const std::string& text) const;
    void DelRegString(const std::string& name) const;

  private:
    RegistryStore store_;
    std::string startup_folder_;
};

}  // namespace cv
