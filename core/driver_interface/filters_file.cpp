/*
 * Reads filters.dat through the profile functions and turns its sections into chain, user and rule
 * lists. Each entry keeps its 1-based line within the section, counted with the lines that are
 * skipped, so that messages can point at it. UsersMask joins the user list to a section name, and
 * the SectionCut functions find and describe a section too long to be read whole. Nothing is
 * cached: each reader goes back to the file, so callers that need one consistent view must keep it
 * from changing.
 */
#include "core/driver_interface/filters_file.h"

#include <limits>

#include "platform/profile_file.h"

namespace cv {

namespace {

// Lines that carry a key: no comment (and, in the chain table, no '?'
// entry), and a '='.
template <typename Skip>
std::vector<ConfigLine> KeyedLines(const std::string& path, const char* section,
                                   const std::vector<std::string>& lines, Skip skip) {
    std::vector<ConfigLine> out;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        size_t eq = l.find('=');
        // The empty test comes first, because skip may look at the first character.
        if (l.empty() || l[0] == ';' || skip(l) || eq == std::string::npos)
            continue;
        ConfigLine c;
        c.line = static_cast<int>(i + 1);
        c.key = l.substr(0, eq);
        while (!c.key.empty() && (c.key.back() == ' ' || c.key.back() == '\t'))
            c.key.pop_back();
        // The value is looked up by key instead of being cut from the line, so the profile
        // lookup's rules and its size limit apply.
        c.value = GetProfileString(path, section, c.key, "", kConfigValueSize);
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace

ChainTable ReadChainTable(const std::string& path) {
    ChainTable table;
    auto lines = GetProfileSection(path, kMainSection);
    table.section_empty = lines.empty();
    auto chains =
        KeyedLines(path, kMainSection, lines, [](const std::string& l) { return l[0] == '?'; });
    if (chains.size() > static_cast<size_t>(kChainCount)) {
        // Taken before the resize, which drops the entry: this is the section line of the first
        // chain too many.
        table.overflow_line = chains[kChainCount].line;
        chains.resize(kChainCount);
    }
    table.chains = std::move(chains);
    return table;
}

UserList ReadUserList(const std::string& path) {
    UserList users;
    auto lines = GetProfileSection(path, kUsersSection);
    users.section_empty = lines.empty();
    users.entries =
        KeyedLines(path, kUsersSection, lines, [](const std::string&) { return false; });
    return users;
}

std::vector<std::string> ChainSections(std::string_view value) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < value.size()) {
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t'))
            ++i;
        size_t start = i;
        while (i < value.size() && value[i] != ' ' && value[i] != '\t')
            ++i;
        if (i > start)
            out.emplace_back(value.substr(start, i - start));
    }
    return out;
}

std::array<uint8_t, 16> UsersMask(const UserList& users, std::string_view section) {
    std::array<uint8_t, 16> mask{};
    for (size_t i = 0; i < users.entries.size() && i < static_cast<size_t>(kMaxUsers); ++i) {
        const std::string& value = users.entries[i].value;
        bool listed = value == "*";
        for (const auto& name : ChainSections(value))
            listed = listed || name == section;
        // A user's bit follows from the place in the list: entry 10 sets bit 2 of byte 1. The 16
        // bytes hold 128 users, which kMaxUsers must not exceed.
        if (listed)
            mask[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    }
    return mask;
}

int SectionCutPlace(const std::string& path, std::string_view section) {
    size_t read = GetProfileSection(path, section).size();
    size_t all = GetProfileSection(path, section, std::numeric_limits<size_t>::max()).size();
    // The limited read is compared with an unlimited one: 40 lines of 55 give 41, the first line
    // left out. 0 means that nothing was cut.
    return read < all ? static_cast<int>(read + 1) : 0;
}

std::string SectionCutText(const std::string& path, std::string_view section, int place) {
    // Without a '/', rfind gives npos and adding 1 wraps to 0, so the whole path is the file name.
    std::string file = path.substr(path.rfind('/') + 1);
    return "[" + std::string(section) + "] is cut at line " + std::to_string(place) + " (" + file +
           " line " + std::to_string(ProfileFileLine(path, section, place)) +
           "): a section reads as " + std::to_string(kProfileSectionSize) +
           " bytes at most; the lines from there on are not loaded";
}

std::vector<RuleLine> ReadRuleLines(const std::string& path, std::string_view section) {
    std::vector<RuleLine> out;
    auto lines = GetProfileSection(path, section);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i][0] == ';')
            continue;
        out.push_back({static_cast<int>(i + 1), lines[i]});
    }
    return out;
}

AccountKey SplitAccountKey(std::string_view key) {
    size_t slash = key.find('\\');
    if (slash == std::string_view::npos)
        return {"", std::string(key)};
    std::string machine(key.substr(0, slash));
    if (machine == "NT AUTHORITY")
        machine.clear();
    return {machine, std::string(key.substr(slash + 1))};
}

}  // namespace cv
