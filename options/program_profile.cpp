/*
 * Maps profile reads and writes onto one registry store. SectionKey joins the root path and the
 * parsed section; the calls by name work on that path, and the Setting overloads take section and
 * value name from the settings table and forward to them. A read first looks in a loaded hive and
 * goes through Update only when the section key is missing.
 */
#include "options/program_profile.h"

#include <cstdint>

namespace cv {

namespace {

// A missing value and a value of another type both give nullopt, so callers treat the wrong type
// as absent.
std::optional<int> DwordOf(const RegistryValue* v) {
    if (!v || v->type != RegistryValue::Type::kDword)
        return std::nullopt;
    return static_cast<int32_t>(v->dword);
}

}  // namespace

ProgramProfile::ProgramProfile(RegistryStore store, std::string company, std::string application)
    : store_(std::move(store)), root_{"SOFTWARE", std::move(company), std::move(application)} {}

ProgramProfile ProgramProfile::CurrentUser() {
    return ProgramProfile(RegistryStore::CurrentUser());
}

std::optional<RegistryKeyPath> ProgramProfile::SectionKey(std::string_view section) const {
    std::optional<RegistryKeyPath> sub = ParseRegistryKeyPath(section);
    if (!sub)
        return std::nullopt;
    // Work on a copy, as root_ serves every later call. With the default names, "Firewall" gives
    // SOFTWARE, Velmora, Corvane, Firewall.
    RegistryKeyPath key = root_;
    key.insert(key.end(), sub->begin(), sub->end());
    return key;
}

int ProgramProfile::Read(std::string_view section, std::string_view name, int default_value) const {
    std::optional<RegistryKeyPath> key = SectionKey(section);
    if (!key)
        return default_value;
    RegistryHive hive = store_.Load();
    if (hive.HasKey(*key))
        return DwordOf(hive.FindValue(*key, name)).value_or(default_value);
    // Create the keys; a writer may have stored the value meanwhile.
    std::optional<int> found;
    store_.Update([&](RegistryHive& fresh) {
        found = DwordOf(fresh.FindValue(*key, name));
        return fresh.CreateKey(*key);
    });
    return found.value_or(default_value);
}

bool ProgramProfile::Write(std::string_view section, std::string_view name, int value) const {
    std::optional<RegistryKeyPath> key = SectionKey(section);
    if (!key)
        return false;
    RegistryValue v = RegistryValue::Dword(std::string(name), static_cast<uint32_t>(value));
    if (!IsStorableRegistryValue(v))
        return false;
    return store_.Update([&](RegistryHive& hive) {
        bool created = hive.CreateKey(*key);
        const RegistryValue* old = hive.FindValue(*key, name);
        // An equal DWORD is not stored again. A missing value or one of another type gives
        // nullopt, which equals no int, so it goes on to SetValue.
        if (DwordOf(old) == value)
            return created;
        // SetValue stands first so that || cannot skip it when the key was just created.
        return hive.SetValue(*key, v) || created;
    });
}

int ProgramProfile::Read(Setting setting) const {
    const SettingInfo& info = Describe(setting);
    // A setting without a default for the main program, such as kUpdates, reads as 0 when missing.
    return Read(info.section, info.value, info.program.value_or(0));
}

bool ProgramProfile::Write(Setting setting, int value) const {
    const SettingInfo& info = Describe(setting);
    return Write(info.section, info.value, value);
}

}  // namespace cv
