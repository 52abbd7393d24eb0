/*
 * Keeps a tree of named keys with dword and string values in memory and converts it to and from
 * REGEDIT4 text. The tree is a flat map from key path to key, ordered by PathLess, in which the
 * root is the empty path and CreateKey adds missing ancestors. Names match without regard to ASCII
 * case, but the first spelling stored is the one kept and written. Parse builds a hive through
 * CreateKey and SetValue, so parsed text obeys the same storage checks as direct calls. Those
 * checks keep out characters that would break the line format Format writes.
 */
#include "platform/registry_hive.h"

#include <algorithm>
#include <cstdio>

namespace cv {

namespace {

// Both limits count bytes, not characters, as they are compared with string sizes.
constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;

char Fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsControl(char c) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters
    // without this cast.
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

int CompareNames(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        auto x = static_cast<unsigned char>(Fold(a[i]));
        auto y = static_cast<unsigned char>(Fold(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    // When one name begins with the other, the shorter sorts first: "Ab" comes before "abc".
    return a.size() < b.size() ? -1 : 1;
}

bool IsKeyName(std::string_view name) {
    if (name.empty() || name.size() > kMaxKeyNameLength)
        return false;
    return std::none_of(name.begin(), name.end(), IsControl);
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    // The carriage return is dropped only at the end, which lets text with CR LF line ends parse.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

void AppendQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        // These are the two characters TakeQuoted unescapes, so a text written here reads back
        // unchanged.
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
}

// Reads a quoted text at the start of s (s[0] == '"'); on success s is left
// just past the closing quote. A backslash escapes '\\' and '"' and is kept
// literally before any other character.
std::optional<std::string> TakeQuoted(std::string_view& s) {
    std::string out;
    size_t i = 1;
    while (i < s.size()) {
        char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return out;
        }
        // In the file, C:\\temp reads as C:\temp, while a single backslash before t stays as it
        // is.
        if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
            out += s[i + 1];
            i += 2;
            continue;
        }
        out += c;
        ++i;
    }
    return std::nullopt;
}

std::optional<uint32_t> ParseHexDword(std::string_view s) {
    // Eight digits fill 32 bits exactly, so the shift below cannot lose any. "1f" gives 1 * 16 +
    // 15 = 31.
    if (s.empty() || s.size() > 8)
        return std::nullopt;
    uint32_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (Fold(c) >= 'a' && Fold(c) <= 'f') {
            d = Fold(c) - 'a' + 10;
        } else {
            return std::nullopt;
        }
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    return v;
}

bool StartsWithFolded(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && CompareNames(s.substr(0, prefix.size()), prefix) == 0;
}

}  // namespace

bool RegistryNamesEqual(std::string_view a, std::string_view b) {
    return CompareNames(a, b) == 0;
}

std::optional<RegistryKeyPath> ParseRegistryKeyPath(std::string_view path) {
    RegistryKeyPath out;
    if (!path.empty() && path.back() == '\\')
        path.remove_suffix(1);
    if (path.empty())
        return out;
    while (true) {
        size_t slash = path.find('\\');
        std::string_view name = path.substr(0, slash);
        if (!IsKeyName(name))
            return std::nullopt;
        out.emplace_back(name);
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

RegistryValue RegistryValue::Dword(std::string name, uint32_t value) {
    RegistryValue v;
    v.name = std::move(name);
    v.type = Type::kDword;
    v.dword = value;
    return v;
}

RegistryValue RegistryValue::String(std::string name, std::string text) {
    RegistryValue v;
    v.name = std::move(name);
    v.type = Type::kString;
    v.text = std::move(text);
    return v;
}

bool IsStorableRegistryValue(const RegistryValue& value) {
    if (value.name.size() > kMaxValueNameLength)
        return false;
    // Format writes each value on one line and Parse splits at line feeds, so a control character
    // in a name could break the text.
    if (std::any_of(value.name.begin(), value.name.end(), IsControl))
        return false;
    if (value.type == RegistryValue::Type::kDword)
        return true;
    // The length 3 is needed because the set starts with a NUL, which would otherwise end it at
    // once.
    return value.text.find_first_of(std::string_view("\0\r\n", 3)) == std::string::npos;
}

bool RegistryHive::PathLess::operator()(const RegistryKeyPath& a, const RegistryKeyPath& b) const {
    // Comparing name by name puts a key directly before its whole subtree: a, a\x, "a b".
    // Comparing joined paths would put "a b" between a and a\x, as a blank sorts before a
    // backslash.
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        int c = CompareNames(a[i], b[i]);
        if (c != 0)
            return c < 0;
    }
    return a.size() < b.size();
}

RegistryHive::RegistryHive(std::string root_name) : root_name_(std::move(root_name)) {
    // The root exists from the start, so values can be set on the empty path without CreateKey.
    keys_.emplace(RegistryKeyPath{}, Key{});
}

RegistryHive::Key* RegistryHive::FindKey(const RegistryKeyPath& key) {
    auto it = keys_.find(key);
    return it == keys_.end() ? nullptr : &it->second;
}

bool RegistryHive::HasKey(const RegistryKeyPath& key) const {
    return keys_.count(key) != 0;
}

bool RegistryHive::CreateKey(const RegistryKeyPath& key) {
    bool created = false;
    RegistryKeyPath prefix;
    // Walks down from the top: for A\B it adds A, then A\B. The result is true if at least one of
    // them was new.
    for (const std::string& name : key) {
        prefix.push_back(name);
        // An existing key keeps its values and its stored spelling.
        auto [it, inserted] = keys_.try_emplace(prefix);
        if (inserted) {
            it->second.path = prefix;
            created = true;
        }
    }
    return created;
}

const RegistryValue* RegistryHive::FindValue(const RegistryKeyPath& key,
                                             std::string_view name) const {
    auto it = keys_.find(key);
    if (it == keys_.end())
        return nullptr;
    // The returned pointer leads into the hive's own list, so a later change to this key's values
    // can invalidate it.
    for (const RegistryValue& v : it->second.values) {
        if (RegistryNamesEqual(v.name, name))
            return &v;
    }
    return nullptr;
}

bool RegistryHive::SetValue(const RegistryKeyPath& key, RegistryValue value) {
    // A missing key is not created here; CreateKey has to come first.
    Key* k = FindKey(key);
    if (!k || !IsStorableRegistryValue(value))
        return false;
    for (RegistryValue& v : k->values) {
        if (RegistryNamesEqual(v.name, value.name)) {
            // Keeps the spelling stored first; the value also keeps its place in the list, so
            // Format's order does not change.
            value.name = v.name;
            v = std::move(value);
            return true;
        }
    }
    k->values.push_back(std::move(value));
    return true;
}

bool RegistryHive::DeleteValue(const RegistryKeyPath& key, std::string_view name) {
    Key* k = FindKey(key);
    if (!k)
        return false;
    auto it = std::find_if(k->values.begin(), k->values.end(), [&](const RegistryValue& v) {
        return RegistryNamesEqual(v.name, name);
    });
    if (it == k->values.end())
        return false;
    k->values.erase(it);
    return true;
}

bool RegistryHive::operator==(const RegistryHive& other) const {
    if (root_name_ != other.root_name_ || keys_.size() != other.keys_.size())
        return false;
    // Stricter than lookup: the stored paths are compared with their case, and the values in their
    // order.
    return std::equal(
        keys_.begin(), keys_.end(), other.keys_.begin(), [](const auto& a, const auto& b) {
            return a.second.path == b.second.path && a.second.values == b.second.values;
        });
}

std::string RegistryHive::Format() const {
    std::string out = "REGEDIT4\n\n";
    for (const auto& [unused, key] : keys_) {
        // Other keys without values still get a header, since that line is the only trace of them
        // in the text.
        if (key.path.empty() && key.values.empty())
            continue;
        out += '[';
        out += root_name_;
        for (const std::string& name : key.path) {
            out += '\\';
            out += name;
        }
        out += "]\n";
        for (const RegistryValue& v : key.values) {
            // The value with the empty name is written as '@', which Parse turns back into an
            // empty name.
            if (v.name.empty()) {
                out += '@';
            } else {
                AppendQuoted(out, v.name);
            }
            out += '=';
            if (v.type == RegistryValue::Type::kDword) {
                // "dword:" with 8 digits and the NUL takes 15 bytes.
                char hex[16];
                std::snprintf(hex, sizeof hex, "dword:%08x", v.dword);
                out += hex;
            } else {
                AppendQuoted(out, v.text);
            }
            out += '\n';
        }
        out += '\n';
    }
    return out;
}

std::optional<RegistryHive> RegistryHive::Parse(std::string_view text, const std::string& root_name,
                                                RegistryParseError* error) {
    RegistryHive hive(root_name);
    size_t line_no = 0;
    auto fail = [&](const char* reason) -> std::optional<RegistryHive> {
        if (error)
            *error = {line_no, reason};
        return std::nullopt;
    };
    // A UTF-8 byte order mark would otherwise make the header line differ from "REGEDIT4".
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    bool header_seen = false;
    std::optional<RegistryKeyPath> current;
    while (!text.empty()) {
        // Counted before empty lines and comments are skipped, so an error gives the true line of
        // the text, from 1.
        ++line_no;
        size_t nl = text.find('\n');
        std::string_view line = Trim(text.substr(0, nl));
        // The last line may lack a line feed; taking all that is left then ends the loop.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.empty())
            continue;
        // Stands before the comment test, so a comment ahead of the header is refused.
        if (!header_seen) {
            if (line != "REGEDIT4")
                return fail("the first line is not \"REGEDIT4\"");
            header_seen = true;
            continue;
        }
        if (line.front() == ';')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                return fail("a key line does not end with ']'");
            std::string_view path = line.substr(1, line.size() - 2);
            // The name must end at a backslash or at the end of the path: with the root Soft,
            // Software is not inside the hive.
            if (!StartsWithFolded(path, root_name) ||
                (path.size() > root_name.size() && path[root_name.size()] != '\\')) {
                return fail("a key lies outside the hive");
            }
            path.remove_prefix(root_name.size());
            if (!path.empty())
                path.remove_prefix(1);
            // Tells [R] from [R\]: both leave an empty path, but with the root R the first line
            // has 3 characters and the second 4.
            if (path.empty() && line.size() > root_name.size() + 2) {
                return fail("a key name is empty");
            }
            current = ParseRegistryKeyPath(path);
            // ParseRegistryKeyPath drops a trailing backslash, so it has to be looked for in the
            // path itself.
            if (!current || (!path.empty() && path.back() == '\\')) {
                return fail("a key name is not valid");
            }
            // A key repeated later in the text continues the existing one.
            hive.CreateKey(*current);
            continue;
        }
        if (!current)
            return fail("a value comes before any key");
        RegistryValue value;
        if (line.front() == '@') {
            line.remove_prefix(1);
        } else if (line.front() == '"') {
            std::optional<std::string> name = TakeQuoted(line);
            if (!name)
                return fail("a value name has no closing quote");
            value.name = std::move(*name);
        } else {
            return fail("a line is neither a key nor a value");
        }
        // TakeQuoted left the line just past the name, so blanks on either side of the '=' are
        // accepted.
        line = Trim(line);
        if (line.empty() || line.front() != '=')
            return fail("a value has no '='");
        line = Trim(line.substr(1));
        if (!line.empty() && line.front() == '"') {
            std::optional<std::string> data = TakeQuoted(line);
            if (!data)
                return fail("a string value has no closing quote");
            if (!Trim(line).empty())
                return fail("text follows a string value");
            value.type = RegistryValue::Type::kString;
            value.text = std::move(*data);
        } else if (StartsWithFolded(line, "dword:")) {
            // 6 is the length of "dword:". The digits must follow directly, as a blank is no
            // hexadecimal digit.
            std::optional<uint32_t> v = ParseHexDword(line.substr(6));
            if (!v)
                return fail("a dword value is not 1 to 8 hexadecimal digits");
            value.type = RegistryValue::Type::kDword;
            value.dword = *v;
        } else {
            return fail("a value is neither a dword nor a string");
        }
        // The key was created at its header, so only the storage check can fail here. A value name
        // given twice keeps the last data.
        if (!hive.SetValue(*current, std::move(value)))
            return fail("a value cannot be stored");
    }
    return hive;
}

}  // namespace cv
