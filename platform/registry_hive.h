// One registry hive in memory and its text form, the REGEDIT4 export format:
//
//   REGEDIT4
//
//   [HKEY_CURRENT_USER\SOFTWARE\Velmora\Corvane\Firewall]
//   "firewall"=dword:00000001
//   "name"="text"
//
// Keys exist apart from their values; key and value names compare without
// regard to (ASCII) case and keep the case they were created with. A key in
// the text implies its parents. Values are DWORDs or strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

// Path of a key below the hive's root, one name per level; empty is the root.
using RegistryKeyPath = std::vector<std::string>;

// Backslash-separated path ("SOFTWARE\\Velmora\\Corvane"; one trailing
// backslash is ignored, "" is the root). nullopt for an empty level, a leading
// backslash, a name longer than 255 bytes or a control character.
std::optional<RegistryKeyPath> ParseRegistryKeyPath(std::string_view path);

bool RegistryNamesEqual(std::string_view a, std::string_view b);

struct RegistryValue {
    enum class Type { kDword, kString };
    std::string name;  // "" is the key's default value ("@" in the text)
    Type type = Type::kDword;
    uint32_t dword = 0;
    std::string text;

    static RegistryValue Dword(std::string name, uint32_t value);
    static RegistryValue String(std::string name, std::string text);
    bool operator==(const RegistryValue&) const = default;
};

// Value names may not hold line breaks, NUL or other control characters, nor
// string data line breaks or NUL: the text form has no escape for them.
bool IsStorableRegistryValue(const RegistryValue& value);

struct RegistryParseError {
    size_t line = 0;  // 1-based
    std::string reason;
};

class RegistryHive {
  public:
    // root_name is the first level of every key line ("HKEY_CURRENT_USER").
    explicit RegistryHive(std::string root_name);

    // Whitespace-only text is an empty hive. nullopt (with *error filled) when
    // the text is not a hive of this root.
    static std::optional<RegistryHive> Parse(std::string_view text, const std::string& root_name,
                                             RegistryParseError* error = nullptr);
    std::string Format() const;

    const std::string& root_name() const { return root_name_; }

    bool HasKey(const RegistryKeyPath& key) const;
    // Creates the key and its missing parents; true when anything was created.
    bool CreateKey(const RegistryKeyPath& key);
    const RegistryValue* FindValue(const RegistryKeyPath& key, std::string_view name) const;
    // Stores into an existing key (an existing value keeps its name's case).
    // false when the key is missing or the value is not storable.
    bool SetValue(const RegistryKeyPath& key, RegistryValue value);
    // true when the value existed.
    bool DeleteValue(const RegistryKeyPath& key, std::string_view name);

    size_t key_count() const { return keys_.size(); }
    bool operator==(const RegistryHive& other) const;

  private:
    struct PathLess {
        bool operator()(const RegistryKeyPath& a, const RegistryKeyPath& b) const;
    };
    struct Key {
        RegistryKeyPath path;  // as created
        std::vector<RegistryValue> values;
    };

    Key* FindKey(const RegistryKeyPath& key);

    std::string root_name_;
    std::map<RegistryKeyPath, Key, PathLess> keys_;  // always holds the root
};

}  // namespace cv
