/*
 * Checks that an atomic write replaces the content, keeps the mode, goes through a link to the
 * file behind it, and fails when the folder is missing. Every test has a temporary folder of its
 * own and reads results back with ReadWholeFile.
 */
#include "platform/atomic_file.h"
#include "platform/full_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace cv {
namespace {

TEST(AtomicFile, ReplacesContentKeepsModeLeavesNoTemporary) {
    test::TempDir dir;
    std::string path = dir.Write("filters.dat", "old");
    ::chmod(path.c_str(), 0640);
    ASSERT_TRUE(WriteFileAtomically(path, "new content"));
    EXPECT_EQ(ReadWholeFile(path), "new content");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // 0640 is not what a usual umask of 022 gives a new file, 0644, so a lost mode would show.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        // Every entry counts, so a leftover temporary would make the total 2.
        ++files;
    }
    EXPECT_EQ(files, 1);
}

// An installed data file is a link into the data folder (the link may
// dangle before the first write): the file behind it is replaced.
TEST(AtomicFile, RewritesTheFileBehindALink) {
    test::TempDir dir;
    std::filesystem::create_directory(dir.File("data"));
    for (bool exists : {true, false}) {
        std::string name = exists ? "filters.dat" : "hosts.dat";
        if (exists)
            dir.Write("data/" + name, "old");
        // The relative target is resolved from the link's own folder, so it names the file in
        // data.
        std::filesystem::create_symlink("data/" + name, dir.File(name));
        ASSERT_TRUE(WriteFileAtomically(dir.File(name), "new")) << name;
        EXPECT_TRUE(std::filesystem::is_symlink(dir.File(name))) << name;
        EXPECT_EQ(ReadWholeFile(dir.File("data/" + name)), "new") << name;
    }
}

TEST(AtomicFile, FailsIntoAMissingFolder) {
    test::TempDir dir;
    EXPECT_FALSE(WriteFileAtomically(dir.File("missing/x.dat"), "x"));
    EXPECT_FALSE(ReadWholeFile(dir.File("missing/x.dat")));
}

}  // namespace
}  // namespace cv
