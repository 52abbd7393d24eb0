/*
 * Writes settings through one accessor and reads them through the other, the companion's and the
 * program's, on one shared registry store. Reads of missing values fall back to 0 days and view 1.
 * Writes succeed only where the key already exists; they create neither the key nor the registry
 * file.
 */
#include "options/companion_settings.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "options/program_profile.h"
#include "tests/support/temp_dir.h"

namespace cv {
namespace {

class CompanionSettingsTest : public ::testing::Test {
  protected:
    test::TempDir dir_;
    // Members are built in this order: the store needs the folder's path, and both accessors need
    // the store.
    RegistryStore store_{kCurrentUserRoot, dir_.File("Velmora/Corvane.reg")};
    ProgramProfile profile_{store_};
    CompanionSettings companion_{store_};
};

TEST_F(CompanionSettingsTest, MissingKeysReadAsMissingAndAreNeverCreated) {
    EXPECT_EQ(companion_.ReadLogsDays(), 0u);
    EXPECT_EQ(companion_.ReadProgramControlView(), 1);
    EXPECT_FALSE(companion_.WriteLogsDays(3));
    EXPECT_FALSE(companion_.WriteChildWindowFlag(0));
    EXPECT_FALSE(std::filesystem::exists(store_.path()));

    // The root alone lets "Logsdays" in, but not "childs".
    ASSERT_TRUE(store_.CreateKey("SOFTWARE\\Velmora\\Corvane"));
    EXPECT_TRUE(companion_.WriteLogsDays(3));
    EXPECT_FALSE(companion_.WriteChildWindowFlag(0));
    EXPECT_EQ(companion_.ReadLogsDays(), 3u);
    EXPECT_FALSE(store_.KeyExists("SOFTWARE\\Velmora\\Corvane\\ProgramControl"));
}

TEST_F(CompanionSettingsTest, ReadsAndWritesWhatTheProgramSees) {
    ASSERT_TRUE(profile_.Write(Setting::kChilds, 1));
    ASSERT_TRUE(profile_.Write(Setting::kProgramControl, 0));
    EXPECT_EQ(companion_.ReadProgramControlView(), 0);
    ASSERT_TRUE(profile_.Write(Setting::kProgramControl, 1));
    EXPECT_EQ(companion_.ReadProgramControlView(), 1);

    EXPECT_TRUE(companion_.WriteChildWindowFlag(0));
    EXPECT_EQ(profile_.Read(Setting::kChilds), 0);

    EXPECT_TRUE(companion_.WriteLogsDays(7));  // any period is kept as it is
    EXPECT_EQ(companion_.ReadLogsDays(), 7u);
    // Read back through the program's accessor, so both sides have to agree on where the value
    // lives.
    EXPECT_EQ(profile_.Read("", "logsdays", -1), 7);
}

}  // namespace
}  // namespace cv
