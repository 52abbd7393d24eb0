/*
 * Exercises ProgramProfile over a RegistryStore on a temporary file. A read returns the stored
 * number or a default and creates the section's key on the way, while a write creates the keys it
 * needs and tells whether it succeeded. When the section, the name or the file cannot be used, the
 * read falls back to the default and the write returns false.
 */
#include "options/program_profile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace cv {
namespace {

class ProgramProfileTest : public ::testing::Test {
  protected:
    test::TempDir dir_;
    RegistryStore store_{kCurrentUserRoot, dir_.File("Velmora/Corvane.reg")};
    ProgramProfile profile_{store_};
};

TEST_F(ProgramProfileTest, AFreshUserReadsTheDefaultsAndGetsTheSectionKeys) {
    struct Case {
        Setting setting;
        int expected;
    };
    const Case cases[] = {
        {Setting::kFirewall, 1}, {Setting::kIntrusion, 1}, {Setting::kPopup, 1},
        {Setting::kTop, 1},      {Setting::kAlert, 1},     {Setting::kLevel, 2},
        {Setting::kNetwork, 1},  {Setting::kAdapter, 0},   {Setting::kChilds, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(profile_.Read(c.setting), c.expected) << Describe(c.setting).value;
    }
    // Nothing has been written so far; these keys exist because the loop above read from their
    // sections.
    for (const char* key :
         {"SOFTWARE\\Velmora\\Corvane", "SOFTWARE\\Velmora\\Corvane\\Firewall",
          "SOFTWARE\\Velmora\\Corvane\\Intrusion", "SOFTWARE\\Velmora\\Corvane\\Popup",
          "SOFTWARE\\Velmora\\Corvane\\Network", "SOFTWARE\\Velmora\\Corvane\\ProgramControl"}) {
        EXPECT_TRUE(store_.KeyExists(key)) << key;
    }
    // Reading stores no value.
    EXPECT_EQ(dir_.Read("Velmora/Corvane.reg").find("dword"), std::string::npos);
}

TEST_F(ProgramProfileTest, WritesCreateTheKeysAndReadBack) {
    ASSERT_TRUE(profile_.Write(Setting::kAdapter, -1));
    ASSERT_TRUE(profile_.Write("", "top", 0));
    // The backslash makes two levels of key, and the read below finds them in another case.
    ASSERT_TRUE(profile_.Write("Deep\\Section", "x", 42));
    EXPECT_EQ(profile_.Read(Setting::kAdapter), -1);
    EXPECT_EQ(profile_.Read(Setting::kTop), 0);
    EXPECT_EQ(profile_.Read("deep\\SECTION", "X", 5), 42);
    // A negative number is stored as the same 32 bits taken as unsigned, so -1 becomes 0xffffffff.
    EXPECT_EQ(store_.QueryDword("SOFTWARE\\Velmora\\Corvane\\Network", "adapter"), 0xffffffffu);

    ProgramProfile other(store_, "Other", "App");
    // "top" was set to 0 above, but under other names in the same store. Getting the default 1
    // here shows that the two profiles do not mix.
    EXPECT_EQ(other.Read(Setting::kTop), 1);
    EXPECT_TRUE(store_.KeyExists("SOFTWARE\\Other\\App"));
}

TEST_F(ProgramProfileTest, WhatIsNotADwordReadsAsTheDefault) {
    ASSERT_TRUE(store_.CreateKey("SOFTWARE\\Velmora\\Corvane\\Firewall"));
    // The text "0" is not converted: a read that parsed it would give 0 instead of the default 1.
    ASSERT_TRUE(store_.SetValue("SOFTWARE\\Velmora\\Corvane\\Firewall",
                                RegistryValue::String("firewall", "0")));
    EXPECT_EQ(profile_.Read(Setting::kFirewall), 1);
    EXPECT_EQ(profile_.Read("Firewall", "missing", 9), 9);
    // A section that cannot be a key reads the default and creates nothing.
    EXPECT_EQ(profile_.Read("\\bad", "x", 3), 3);
    // The doubled backslash leaves an empty key name between a and b.
    EXPECT_FALSE(profile_.Write("a\\\\b", "x", 3));
    EXPECT_FALSE(profile_.Write("Firewall", "bad\nname", 3));
}

TEST_F(ProgramProfileTest, AChildFlagLeftByACrashIsClearedByTheNextStart) {
    ASSERT_TRUE(profile_.Write(Setting::kChilds, 1));
    // A second store on the same path plays the new process. The old profile must then see its 0,
    // so it cannot answer from a stale copy.
    ProgramProfile next_start(RegistryStore(kCurrentUserRoot, store_.path()));
    ASSERT_TRUE(next_start.Write(Setting::kChilds, 0));
    EXPECT_EQ(profile_.Read(Setting::kChilds), 0);
}

TEST_F(ProgramProfileTest, FailuresAreSilent) {
    // A plain file stands where the store needs a directory, so the path cannot be created, not
    // even by root.
    dir_.Write("plain", "a file");
    ProgramProfile profile(RegistryStore(kCurrentUserRoot, dir_.File("plain/Corvane.reg")));
    EXPECT_EQ(profile.Read(Setting::kLevel), 2);
    EXPECT_FALSE(profile.Write(Setting::kLevel, 3));
    EXPECT_EQ(profile.Read(Setting::kLevel), 2);
}

}  // namespace
}  // namespace cv
