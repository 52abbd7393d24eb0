/*
 * Reads and writes single settings directly in the registry store. Each accessor takes its table
 * entry from Describe, builds the key with KeyOf and uses the entry's value name. A reader falls
 * back to the entry's companion number, so that must be present for the settings read here.
 */
#include "options/companion_settings.h"

#include <string>

#include "options/settings_table.h"

namespace cv {

namespace {

std::string KeyOf(const SettingInfo& info) {
    std::string key = kSettingsRootKey;
    // An empty section means the value lies in the settings root itself, so no separator is added.
    if (*info.section)
        key = key + "\\" + info.section;
    return key;
}

}  // namespace

CompanionSettings::CompanionSettings(RegistryStore store) : store_(std::move(store)) {}

CompanionSettings CompanionSettings::CurrentUser() {
    return CompanionSettings(RegistryStore::CurrentUser());
}

uint32_t CompanionSettings::ReadLogsDays() const {
    const SettingInfo& info = Describe(Setting::kLogsDays);
    return store_.QueryDword(KeyOf(info), info.value)
        .value_or(static_cast<uint32_t>(*info.companion));
}

bool CompanionSettings::WriteLogsDays(uint32_t days) const {
    const SettingInfo& info = Describe(Setting::kLogsDays);
    return store_.SetValue(KeyOf(info), RegistryValue::Dword(info.value, days));
}

bool CompanionSettings::WriteChildWindowFlag(uint32_t flag) const {
    const SettingInfo& info = Describe(Setting::kChilds);
    return store_.SetValue(KeyOf(info), RegistryValue::Dword(info.value, flag));
}

int CompanionSettings::ReadProgramControlView() const {
    const SettingInfo& info = Describe(Setting::kProgramControl);
    std::optional<uint32_t> v = store_.QueryDword(KeyOf(info), info.value);
    // The stored bits are taken as signed: 0xFFFFFFFF reads as -1.
    return v ? static_cast<int32_t>(*v) : *info.companion;
}

}  // namespace cv
