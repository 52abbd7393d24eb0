// Every setting of the system: where it lives and what each reader takes when
// it is missing. Readers take their defaults from here, never by hand.
//
// Readers: the main program's profile access (the main window, tray icon,
// alert and neighbourhood dialogs, traffic meter), the options library's
// GetRegInt (1 for every value, 2 for a value named exactly "level"), and the
// direct access of the log viewer and the program-control window.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace cv {

// The settings root in the current user's hive; a section is a subkey, the
// empty section the root itself.
inline constexpr const char* kCompanyKey = "Velmora";
inline constexpr const char* kApplicationKey = "Corvane";
inline constexpr const char* kSettingsRootKey = "SOFTWARE\\Velmora\\Corvane";

// The start-up entry's name in the machine's list of programs run at logon.
inline constexpr const char* kStartupEntryName = "Corvane";

enum class Setting {
    kTop,
    kUpdates,
    kLogsDays,
    kFirewall,
    kAllow,
    kIntrusion,
    kAlert,
    kLevel,
    kPopup,
    kNetwork,
    kAdapter,
    kChilds,
    kProgramControl,
};

struct SettingInfo {
    Setting id;
    const char* section;  // "" is the settings root
    const char* value;
    std::optional<int> program;    // default of the main program's reads
    std::optional<int> options;    // default of GetRegInt
    std::optional<int> companion;  // default of the log viewer / program control
};

std::span<const SettingInfo> AllSettings();
const SettingInfo& Describe(Setting setting);

// GetRegInt's default: 2 for a value named exactly "level" (case counts),
// else 1; the section plays no part.
int OptionsDefault(std::string_view value_name);

}  // namespace cv
