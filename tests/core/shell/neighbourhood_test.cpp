/*
 * Checks the switch that allows or restricts traffic with the local network, which lives in two
 * places: the [localnet] section of the rules file and a setting in the profile. Applying a choice
 * rewrites the section and then the setting must agree with it; when the file cannot be rewritten,
 * the setting must keep its old value. The fixture supplies the filters lock, the folder and the
 * profile that the calls share.
 */
#include "core/shell/neighbourhood.h"

#include <gtest/gtest.h>

#include "common/object_names.h"
#include "platform/lock_file.h"
#include "platform/log_service.h"
#include "tests/support/temp_dir.h"

namespace cv::shell {
namespace {

// The last line gets its line break too, so a following section header starts on a line of its
// own.
std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& l : lines)
        all += l + "\n";
    return all;
}

class NeighbourhoodTest : public ::testing::Test {
  protected:
    NeighbourhoodTest() { LockFile::Create(kFiltersLockName, dir_.path()); }
    test::TempDir dir_;
    // Declared after dir_, because its initializer asks dir_ for the path of the registry file.
    ProgramProfile profile_{RegistryStore(kCurrentUserRoot, dir_.File("Corvane.reg"))};
};

TEST_F(NeighbourhoodTest, ApplyWritesTheBlockAndTheSetting) {
    EXPECT_EQ(ReadNeighbourhood(profile_), 1) << "allow when the setting is absent";
    const std::string head = "[_main_]\ndefault=localnet allowall\n[localnet]\n";
    const std::string tail = "[allowall]\nALLOW * * FROM ANY TO ANY\n";
    const std::string path = dir_.Write("filters.dat", head + Joined(LocalnetBlock(true)) + tail);

    // Refusing turns the * directions into OUT and adds a closing DENY line for incoming traffic,
    // so the block grows from five lines to six.
    ASSERT_TRUE(ApplyNeighbourhood(path, false, profile_, dir_.path()));
    EXPECT_EQ(dir_.Read("filters.dat"),
              head +
                  "ALLOW TCP OUT FROM SELF TO LOCALNET\n"
                  "ALLOW UDP OUT FROM SELF:137-139 TO LOCALNET:137-139 NOLOG\n"
                  "ALLOW UDP OUT FROM SELF TO LOCALNET NOLOG\n"
                  "ALLOW IP  OUT FROM SELF TO LOCALNET\n"
                  "ALLOW UDP OUT FROM SELF TO 255.255.255.255 NOLOG\n"
                  "DENY  *   IN  FROM LOCALNET TO SELF NOLOG\n" +
                  tail);
    EXPECT_EQ(ReadNeighbourhood(profile_), 0);

    // Applying the opposite choice to the file just written shows that the old block is replaced
    // as a whole: the DENY line must be gone again.
    ASSERT_TRUE(ApplyNeighbourhood(path, true, profile_, dir_.path()));
    EXPECT_EQ(dir_.Read("filters.dat"),
              head +
                  "ALLOW TCP *   FROM SELF TO LOCALNET\n"
                  "ALLOW UDP *   FROM SELF:137-139 TO LOCALNET:137-139 NOLOG\n"
                  "ALLOW UDP *   FROM SELF TO LOCALNET NOLOG\n"
                  "ALLOW IP  *   FROM SELF TO LOCALNET\n"
                  "ALLOW UDP OUT FROM SELF TO 255.255.255.255 NOLOG\n" +
                  tail);
    EXPECT_EQ(ReadNeighbourhood(profile_), 1);
}

// The new section goes to the end of the file, and the default line is left as it was, without
// localnet.
TEST_F(NeighbourhoodTest, AMissingSectionIsAppended) {
    const std::string path = dir_.Write("filters.dat", "[_main_]\ndefault=allowall\n");
    ASSERT_TRUE(ApplyNeighbourhood(path, false, profile_, dir_.path()));
    EXPECT_EQ(dir_.Read("filters.dat"),
              "[_main_]\ndefault=allowall\n[localnet]\n" + Joined(LocalnetBlock(false)));
}

TEST_F(NeighbourhoodTest, AFileThatCannotBeRewrittenKeepsSectionAndSetting) {
    std::vector<std::string> logged;
    ScopedLogObserver observer(
        [&](const std::string& kind, const std::string& text) { logged.push_back(kind + text); });
    EXPECT_FALSE(
        ApplyNeighbourhood(dir_.File("no/such/filters.dat"), false, profile_, dir_.path()));
    EXPECT_EQ(ReadNeighbourhood(profile_), 1);
    // Kind and text are joined with nothing between them, and comparing the whole vector also
    // proves that the failure is logged exactly once.
    EXPECT_EQ(logged,
              std::vector<std::string>{"LogErrorCorvane: RemoveSection: rules file not opened.\n"});
}

}  // namespace
}  // namespace cv::shell
