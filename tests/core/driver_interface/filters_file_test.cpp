#include "core/driver_interface/filters_file.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace cv {
namespace {

const char* const kFilters =
    "[_main_]\n"
    "; the default chain\n"         // line 1
    "default=localnet  allowall\n"  // 2: chain 0
    "?/usr/bin/wget=ask\n"          // 3: skipped
    "no value here\n"               // 4: skipped
    "\n"                            // not a line of the section
    "/usr/bin/ssh = denyall\n"      // 5: chain 1
    "/usr/bin/empty=\n"             // 6: chain 2, no rules
    "/USR/BIN/SSH=allowall\n"       // 7: chain 3, reads the first key's value
    "[_users_]\n"
    "*=*\n"                                   // 1: entry 0
    "root=custom\n"                           // 2: entry 1
    "; comment\n"                             // 3
    "NT AUTHORITY\\SYSTEM=allowall custom\n"  // 4: entry 2
    "nobody\n"                                // 5: skipped
    "[custom]\n"
    "ALLOW TCP OUT FROM ANY TO ANY\n"
    ";ALLOW UDP OUT FROM ANY TO ANY\n"
    "  DENY * * FROM ANY TO ANY  \n";

TEST(FiltersFile, ChainTable) {
    test::TempDir dir;
    auto table = ReadChainTable(dir.Write("filters.dat", kFilters));
    EXPECT_FALSE(table.section_empty);
    EXPECT_FALSE(table.overflow_line);
    ASSERT_EQ(table.chains.size(), 4u);
    const ConfigLine expected[] = {{2, "default", "localnet  allowall"},
                                   {5, "/usr/bin/ssh", "denyall"},
                                   {6, "/usr/bin/empty", ""},
                                   {7, "/USR/BIN/SSH", "denyall"}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(table.chains[i].line, expected[i].line) << i;
        EXPECT_EQ(table.chains[i].key, expected[i].key) << i;
        EXPECT_EQ(table.chains[i].value, expected[i].value) << i;
    }
    EXPECT_EQ(ChainSections(table.chains[0].value),
              (std::vector<std::string>{"localnet", "allowall"}));
}

TEST(FiltersFile, ChainTableOverflowAndMissingSection) {
    std::string text = "[_main_]\n;c\n";
    for (int i = 0; i < 130; ++i)
        text += "/bin/p" + std::to_string(i) + "=allowall\n";
    test::TempDir dir;
    auto table = ReadChainTable(dir.Write("filters.dat", text));
    EXPECT_EQ(table.chains.size(), 128u);
    EXPECT_EQ(table.chains.back().key, "/bin/p127");
    EXPECT_EQ(table.overflow_line, 130);  // the 129th chain line, after the comment
    auto none = ReadChainTable(dir.Write("other.dat", "[_users_]\n*=*\n"));
    EXPECT_TRUE(none.section_empty);
    EXPECT_TRUE(none.chains.empty());
}

TEST(FiltersFile, UserListAndMasks) {
    test::TempDir dir;
    auto users = ReadUserList(dir.Write("filters.dat", kFilters));
    EXPECT_FALSE(users.section_empty);
    ASSERT_EQ(users.entries.size(), 3u);
    EXPECT_EQ(users.entries[2].key, "NT AUTHORITY\\SYSTEM");
    EXPECT_EQ(users.entries[2].line, 4);
    const struct {
        const char* section;
        std::array<uint8_t, 16> mask;
    } cases[] = {
        {"custom", {0x07}},
        {"allowall", {0x05}},
        {"Custom", {0x01}},  // names compared exactly
        {"localnet", {0x01}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UsersMask(users, c.section), c.mask) << c.section;

    UserList many;
    for (int i = 0; i < 130; ++i)
        many.entries.push_back({i + 1, "u", "*"});
    auto mask = UsersMask(many, "x");
    for (uint8_t b : mask)
        EXPECT_EQ(b, 0xFF);
}

TEST(FiltersFile, RuleLinesAndAccountKeys) {
    test::TempDir dir;
    auto rules = ReadRuleLines(dir.Write("filters.dat", kFilters), "CUSTOM");
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].line, 1);
    EXPECT_EQ(rules[0].text, "ALLOW TCP OUT FROM ANY TO ANY");
    EXPECT_EQ(rules[1].line, 3);
    EXPECT_EQ(rules[1].text, "DENY * * FROM ANY TO ANY");
    EXPECT_TRUE(ReadRuleLines(dir.File("filters.dat"), "absent").empty());

    const struct {
        const char* key;
        const char* machine;
        const char* account;
    } cases[] = {
        {"alice", "", "alice"},
        {"NT AUTHORITY\\LOCAL SERVICE", "", "LOCAL SERVICE"},
        {"nt authority\\SYSTEM", "nt authority", "SYSTEM"},
        {"box\\bob\\x", "box", "bob\\x"},
    };
    for (const auto& c : cases) {
        AccountKey k = SplitAccountKey(c.key);
        EXPECT_EQ(k.machine, c.machine) << c.key;
        EXPECT_EQ(k.account, c.account) << c.key;
    }
}

}  // namespace
}  // namespace cv
