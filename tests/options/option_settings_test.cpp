/*
 * Checks what the options window reads and writes against what the program itself sees. An
 * OptionSettings and a ProgramProfile share one RegistryStore on a temporary file, so a value set
 * through one can be read back through the other. The options side stores only into keys that
 * exist, and it is the program's reads that create them, so the write tests call StartProgram
 * first. The start-up entry lives apart from the store, in a temporary autostart folder.
 */
#include "options/option_settings.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "options/program_profile.h"
#include "options/settings_table.h"
#include "platform/autostart_entry.h"
#include "tests/support/temp_dir.h"

namespace cv {
namespace {

namespace fs = std::filesystem;

class OptionSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directories(startup_); }

    // What the program's start reads and writes.
    void StartProgram() {
        // Read creates the section's key as a side effect, which is why its results are dropped
        // here.
        for (Setting s :
             {Setting::kFirewall, Setting::kIntrusion, Setting::kPopup, Setting::kNetwork}) {
            profile_.Read(s);
        }
        profile_.Write(Setting::kChilds, 0);
    }

    // The declaration order matters: the members below take their paths from dir_, and profile_
    // and options_ are built on store_.
    test::TempDir dir_;
    std::string startup_ = dir_.File("autostart");
    RegistryStore store_{kCurrentUserRoot, dir_.File("Velmora/Corvane.reg")};
    ProgramProfile profile_{store_};
    OptionSettings options_{store_, startup_};
};

TEST_F(OptionSettingsTest, AFreshUserSeesWhatTheProgramSeesButAdapterOne) {
    for (const SettingInfo& s : AllSettings()) {
        if (!s.options)
            continue;
        EXPECT_EQ(options_.GetRegInt(s.section, s.value), *s.options) << s.value;
        // The two sides agree on every shared default but the adapter's, where the options window
        // has 1 and the program 0.
        if (s.program && s.id != Setting::kAdapter) {
            EXPECT_EQ(*s.options, *s.program) << s.value;
        }
    }
    EXPECT_EQ(options_.GetRegInt("Network", "adapter"), 1);
    // Has to come before the profile_ read below, because that read creates a key.
    EXPECT_FALSE(fs::exists(store_.path()));  // GetRegInt creates nothing
    EXPECT_EQ(profile_.Read(Setting::kAdapter), 0);
}

TEST_F(OptionSettingsTest, TheDefaultIsTwoOnlyForLevelSpelledExactly) {
    struct Case {
        const char* section;
        const char* name;
        int expected;
    };
    // The default follows from the value name alone: the section may be wrong, empty or not a
    // valid key. "Level" gives 1 although the lookup of stored values ignores case.
    const Case cases[] = {
        {"Intrusion", "level", 2}, {"Intrusion", "Level", 1}, {"Intrusion", "LEVEL", 1},
        {"Firewall", "level", 2},  {"", "level", 2},          {"Nowhere", "level", 2},
        {"Intrusion", "alert", 1}, {"", "anything", 1},       {"\\bad", "level", 2},
    };
    // The section keys now exist but hold none of these values, so the default still decides.
    StartProgram();
    for (const Case& c : cases) {
        EXPECT_EQ(options_.GetRegInt(c.section, c.name), c.expected) << c.section << "/" << c.name;
    }
    // A stored value is found whatever the case.
    ASSERT_TRUE(profile_.Write(Setting::kLevel, 3));
    EXPECT_EQ(options_.GetRegInt("Intrusion", "Level"), 3);
    EXPECT_EQ(options_.GetRegInt("INTRUSION", "level"), 3);
}

TEST_F(OptionSettingsTest, SetRegIntStoresOnlyIntoExistingKeys) {
    // No key exists yet, so the 0 is dropped and the read still gives the default 1.
    options_.SetRegInt("Firewall", "firewall", 0);
    EXPECT_FALSE(fs::exists(store_.path()));
    EXPECT_EQ(options_.GetRegInt("Firewall", "firewall"), 1);

    // After one start every section the options window writes exists.
    StartProgram();
    struct Write {
        const char* section;
        const char* name;
        int value;
    };
    const Write writes[] = {
        {"Firewall", "firewall", 0}, {"Intrusion", "intrusion", 0},
        {"Popup", "popup", 0},       {"Intrusion", "alert", 0},
        {"Firewall", "allow", 0},    {"Intrusion", "level", 3},
        {"Network", "network", 0},   {"Network", "adapter", -1},
        {"", "updates", 0},          {"", "top", 0},
    };
    // All writes come before the first read, so a write that disturbed another value would show.
    for (const Write& w : writes)
        options_.SetRegInt(w.section, w.name, w.value);
    for (const Write& w : writes) {
        EXPECT_EQ(options_.GetRegInt(w.section, w.name), w.value) << w.name;
        // 99 is a default that none of the writes uses, so a missing value cannot pass for a
        // stored one.
        EXPECT_EQ(profile_.Read(w.section, w.name, 99), w.value) << w.name;
    }
    options_.SetRegInt("Missing", "x", 5);
    EXPECT_FALSE(store_.KeyExists("SOFTWARE\\Velmora\\Corvane\\Missing"));
}

TEST_F(OptionSettingsTest, TheStartupEntryAnswersSuccessOrFailure) {
    struct Case {
        std::string data;
        const char* expected;
    };
    // An empty command still counts as an entry. 1024 characters is the longest that answers
    // success; one more gives failure.
    const Case cases[] = {
        {"", "success"},
        {"/opt/corvane/corvane", "success"},
        {std::string(1024, 'x'), "success"},
        {std::string(1025, 'x'), "failure"},
    };
    EXPECT_EQ(options_.GetRegString(), "failure");
    for (const Case& c : cases) {
        // Each pass sets the same entry again, so the last case has to turn an earlier success
        // into failure.
        options_.SetRegString(kStartupEntryName, c.data);
        EXPECT_EQ(options_.GetRegString(), c.expected) << c.data.size();
    }
    options_.SetRegString(kStartupEntryName, StartupProgramPath("/opt/Corvane Firewall"));
    // Reading the entry directly shows that the space in the folder survives and that the
    // program's file name was appended to it.
    EXPECT_EQ(AutostartEntry(startup_, "Corvane").Read(), "/opt/Corvane Firewall/corvane");
    options_.DelRegString(kStartupEntryName);
    EXPECT_EQ(options_.GetRegString(), "failure");
    EXPECT_TRUE(fs::is_empty(startup_));
    options_.DelRegString(kStartupEntryName);  // a missing entry: silently nothing
}

TEST_F(OptionSettingsTest, OnlyTheCorvaneEntryAnswers) {
    // The entry is written under its own name, yet GetRegString still answers for Corvane's entry,
    // which is absent.
    options_.SetRegString("Other", "/x");
    EXPECT_EQ(options_.GetRegString(), "failure");
    EXPECT_TRUE(fs::exists(startup_ + "/Other.desktop"));
}

TEST_F(OptionSettingsTest, WithoutTheStartupListNothingChanges) {
    // A second object on the same store, whose folder does not exist. Setting and deleting must
    // neither fail loudly nor create the folder or its parent.
    OptionSettings options(store_, dir_.File("absent/autostart"));
    options.SetRegString(kStartupEntryName, "/x");
    EXPECT_EQ(options.GetRegString(), "failure");
    options.DelRegString(kStartupEntryName);
    EXPECT_FALSE(fs::exists(dir_.File("absent")));
}

}  // namespace
}  // namespace cv
