/*
 * Holds the constant table of settings with their defaults for the different readers, and looks
 * rows up by Setting. The enumerator's number is the row index, so table and enum must keep the
 * same order. OptionsDefault works from the value name alone and does not consult the table.
 */
#include "options/settings_table.h"

#include <array>

namespace cv {

namespace {

constexpr std::optional<int> kNone;

constexpr std::array<SettingInfo, 13> kSettings{{
    // id, section, value, program, options, companion
    {Setting::kTop, "", "top", 1, 1, kNone},
    {Setting::kUpdates, "", "updates", kNone, 1, kNone},
    {Setting::kLogsDays, "", "Logsdays", kNone, kNone, 0},  // 0: the viewer keeps 5 days
    {Setting::kFirewall, "Firewall", "firewall", 1, 1, kNone},
    {Setting::kAllow, "Firewall", "allow", kNone, 1, kNone},
    {Setting::kIntrusion, "Intrusion", "intrusion", 1, 1, kNone},
    {Setting::kAlert, "Intrusion", "alert", 1, 1, kNone},
    {Setting::kLevel, "Intrusion", "level", 2, 2, kNone},
    {Setting::kPopup, "Popup", "popup", 1, 1, kNone},
    {Setting::kNetwork, "Network", "network", 1, 1, kNone},
    {Setting::kAdapter, "Network", "adapter", 0, 1, kNone},
    {Setting::kChilds, "ProgramControl", "childs", 0, kNone, kNone},
    {Setting::kProgramControl, "ProgramControl", "programcontrol", kNone, kNone, 1},
}};

// Stops the build when a row is out of place: kFirewall has the number 3, so its row must sit at
// index 3.
static_assert([] {
    for (size_t i = 0; i < kSettings.size(); ++i) {
        if (static_cast<size_t>(kSettings[i].id) != i)
            return false;
    }
    return true;
}());

}  // namespace

std::span<const SettingInfo> AllSettings() {
    return kSettings;
}

// The number indexes the row directly, so a new enumerator needs its row before it is used here.
const SettingInfo& Describe(Setting setting) {
    return kSettings[static_cast<size_t>(setting)];
}

int OptionsDefault(std::string_view value_name) {
    return value_name == "level" ? 2 : 1;
}

}  // namespace cv
