/*
 * Reads and writes integer settings in a registry store and manages entries in the start-up
 * folder. The integer calls build their key from the settings root and the section, and a missing
 * value falls back to the default for its name. The string calls make a new AutostartEntry each
 * time, so this class caches nothing between them.
 */
#include "options/option_settings.h"

#include <cstdint>

#include "options/settings_table.h"
#include "platform/autostart_entry.h"
#include "platform/object_dirs.h"

namespace cv {

namespace {

std::string SectionKey(const std::string& section) {
    return std::string(kSettingsRootKey) + "\\" + section;
}

}  // namespace

std::string StartupProgramPath(const std::string& install_folder) {
    return JoinPath(install_folder, kProgramExecutable);
}

OptionSettings::OptionSettings(RegistryStore store, std::string startup_folder)
    : store_(std::move(store)), startup_folder_(std::move(startup_folder)) {}

OptionSettings OptionSettings::CurrentUser() {
    return OptionSettings(RegistryStore::CurrentUser(), AutostartEntry::SystemFolder());
}

// The stored 32 bits come back as signed, so a DWORD of 0xFFFFFFFF reads as -1, which is also how
// SetRegInt stores -1.
int OptionSettings::GetRegInt(const std::string& section, const std::string& name) const {
    std::optional<uint32_t> v = store_.QueryDword(SectionKey(section), name);
    return v ? static_cast<int32_t>(*v) : OptionsDefault(name);
}

void OptionSettings::SetRegInt(const std::string& section, const std::string& name,
                               int value) const {
    store_.SetValue(SectionKey(section), RegistryValue::Dword(name, static_cast<uint32_t>(value)));
}

// The entry's text is not returned, only a verdict on it: 1024 bytes still give "success", 1025
// give "failure" just as a missing entry does.
std::string OptionSettings::GetRegString() const {
    std::optional<std::string> data = AutostartEntry(startup_folder_, kStartupEntryName).Read();
    return data && data->size() <= kStartupQueryBuffer ? "success" : "failure";
}

void OptionSettings::SetRegString(const std::string& name, const std::string& text) const {
    AutostartEntry(startup_folder_, name).Write(text);
}

void OptionSettings::DelRegString(const std::string& name) const {
    AutostartEntry(startup_folder_, name).Remove();
}

}  // namespace cv
