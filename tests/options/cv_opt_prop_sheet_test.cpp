/*
 * Points two environment variables at a temporary directory, then drives the static operations of
 * CvOptPropSheet against real files there. One test follows an integer that is stored only once
 * its key exists; the other creates and deletes the start-up entry and watches the answer change
 * between success and failure. The former environment is put back after each test, so the
 * redirection does not leak into later ones.
 */
#include "options/cv_opt_prop_sheet.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "options/program_profile.h"
#include "tests/support/temp_dir.h"

namespace cv {
namespace {

namespace fs = std::filesystem;

// The exported operations find the store and the start-up list through the
// environment, as the options window does.
class CvOptPropSheetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Save("CV_REGISTRY_DIR", dir_.File("reg"));
        // The temporary directory stands first in the search list, and its autostart folder is
        // created before anything looks for it.
        Save("XDG_CONFIG_DIRS", dir_.path() + ":/etc/xdg");
        fs::create_directories(dir_.File("autostart"));
    }
    void TearDown() override {
        for (const auto& [name, old] : saved_) {
            if (old) {
                ::setenv(name.c_str(), old->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    // Records the old value before overwriting it, with nullopt for a variable that was unset.
    // TearDown needs that difference to choose between setenv and unsetenv.
    void Save(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    test::TempDir dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(CvOptPropSheetTest, IntegersGoThroughTheCurrentUsersHive) {
    EXPECT_EQ(CvOptPropSheet::GetRegInt("Intrusion", "level"), 2);
    CvOptPropSheet::SetRegInt("Intrusion", "level", 3);
    EXPECT_EQ(CvOptPropSheet::GetRegInt("Intrusion", "level"), 2);  // no key yet

    ProgramProfile::CurrentUser().Read(Setting::kLevel);  // the program's start creates it
    CvOptPropSheet::SetRegInt("Intrusion", "level", 3);
    EXPECT_EQ(CvOptPropSheet::GetRegInt("Intrusion", "level"), 3);
    EXPECT_TRUE(fs::exists(dir_.File("reg/Corvane.reg")));
}

TEST_F(CvOptPropSheetTest, TheStartupEntryGoesThroughTheAutostartFolder) {
    EXPECT_EQ(CvOptPropSheet::GetRegString("", ""), "failure");
    CvOptPropSheet::SetRegString("", "Corvane", "/opt/corvane/corvane");
    EXPECT_TRUE(fs::exists(dir_.File("autostart/Corvane.desktop")));
    // Unrelated arguments get the answer for the same entry, just as empty ones do.
    EXPECT_EQ(CvOptPropSheet::GetRegString("not", "consulted"), "success");
    CvOptPropSheet::DelRegString("x", "Corvane", "y");
    EXPECT_EQ(CvOptPropSheet::GetRegString("", ""), "failure");
}

}  // namespace
}  // namespace cv
