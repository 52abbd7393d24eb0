// Reading filters.dat as the rule loader does: the chain table of [_main_],
// the user list of [_users_] and the rule lines of the rule sections. Line
// numbers count every line a section read returns, comments included, from 1.
// The caller holds the filters lock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/flt_records.h"

namespace cv {

inline constexpr const char* kFiltersFileName = "filters.dat";
inline constexpr const char* kMainSection = "_main_";
inline constexpr const char* kUsersSection = "_users_";
inline constexpr size_t kConfigValueSize = 1024;  // values read with at most 1023 characters

// One chain or user line: its line number, its key, and the value the key
// reads as (the first line of that key wins).
struct ConfigLine {
    int line = 0;
    std::string key;
    std::string value;
};

struct ChainTable {
    bool section_empty = true;         // [_main_] is missing or has no lines
    std::vector<ConfigLine> chains;    // chain i at index i, at most kChainCount
    std::optional<int> overflow_line;  // line of the first chain line beyond kChainCount
};

struct UserList {
    bool section_empty = true;        // [_users_] is missing or has no lines
    std::vector<ConfigLine> entries;  // entry i at index i; entry 0 is the catch-all
};

struct RuleLine {
    int line = 0;
    std::string text;
};

// Chain lines: every line of [_main_] that does not start with ';' or '?'
// and has a '='.
ChainTable ReadChainTable(const std::string& path);

// User entries: every line of [_users_] that does not start with ';' and has a '='.
UserList ReadUserList(const std::string& path);

// The section names of a chain value: split at runs of blanks.
std::vector<std::string> ChainSections(std::string_view value);

// The users mask of rules from section: bit i is set when entry i's value is
// "*" or lists the section (names compared exactly). Entries from kMaxUsers on
// have no bit.
std::array<uint8_t, 16> UsersMask(const UserList& users, std::string_view section);

// The rule lines of a section: every line that does not start with ';'.
// Where a read of the section stops short of its end (the 16384-byte cap
// of section reads): the place in the section (from 1, as the rule names
// count) of the first line not read, 0 when the whole section is read.
int SectionCutPlace(const std::string& path, std::string_view section);

// The loader's and the checker's words for such a cut: "[custom] is cut at
// line 3 (filters.dat line 12): a section reads as 16384 bytes at most; the
// lines from there on are not loaded".
std::string SectionCutText(const std::string& path, std::string_view section, int place);

std::vector<RuleLine> ReadRuleLines(const std::string& path, std::string_view section);

// The account a user key names: "machine\\account", "NT AUTHORITY\\account"
// (this machine) or a plain account of this machine (machine empty).
struct AccountKey {
    std::string machine;
    std::string account;
};
AccountKey SplitAccountKey(std::string_view key);

}  // namespace cv
