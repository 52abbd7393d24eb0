/*
 * Pins the settings table row by row, in order, with the default that each of its three readers
 * uses, and checks the options column against the rule that computes it. A change to the table
 * therefore needs the same change in the rows here.
 */
#include "options/settings_table.h"

#include <gtest/gtest.h>

#include <string>

namespace cv {
namespace {

TEST(SettingsTableTest, EverySettingWithEachReadersDefault) {
    // Marks a reader that has no default for the value, which is not the same as a default of 0.
    constexpr std::optional<int> no;
    struct Row {
        const char* section;
        const char* value;
        std::optional<int> program, options, companion;
    };
    const Row expected[] = {
        {"", "top", 1, 1, no},
        {"", "updates", no, 1, no},
        {"", "Logsdays", no, no, 0},
        {"Firewall", "firewall", 1, 1, no},
        {"Firewall", "allow", no, 1, no},
        {"Intrusion", "intrusion", 1, 1, no},
        {"Intrusion", "alert", 1, 1, no},
        {"Intrusion", "level", 2, 2, no},
        {"Popup", "popup", 1, 1, no},
        {"Network", "network", 1, 1, no},
        {"Network", "adapter", 0, 1, no},
        {"ProgramControl", "childs", 0, no, no},
        {"ProgramControl", "programcontrol", no, no, 1},
    };
    // Fatal on a mismatch, because the loop indexes the table by the expected rows and would run
    // past the end of a shorter one.
    ASSERT_EQ(AllSettings().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const SettingInfo& s = AllSettings()[i];
        SCOPED_TRACE(s.value);
        // Compares addresses: Describe must return the table's own element for the id, not an
        // equal copy.
        EXPECT_EQ(&Describe(s.id), &s);
        EXPECT_STREQ(s.section, expected[i].section);
        EXPECT_STREQ(s.value, expected[i].value);
        EXPECT_EQ(s.program, expected[i].program);
        EXPECT_EQ(s.options, expected[i].options);
        EXPECT_EQ(s.companion, expected[i].companion);
        // The options column is what GetRegInt's rule gives.
        if (s.options) {
            // For "adapter" the rule gives 1, although the program's column has 0.
            EXPECT_EQ(*s.options, OptionsDefault(s.value));
        }
    }
}

TEST(SettingsTableTest, OnlyLevelExactlyDefaultsToTwo) {
    EXPECT_EQ(OptionsDefault("level"), 2);
    // A trailing blank or a capital letter is enough to lose the 2.
    for (const char* name : {"Level", "LEVEL", "level ", "", "alert", "adapter"}) {
        EXPECT_EQ(OptionsDefault(name), 1) << name;
    }
}

}  // namespace
}  // namespace cv
